// Building blocks for State snapshots as the launcher encodes them: the keys of the snapshot,
// of each app view and of the job, with values a small suite would have.
import { START } from './harness.mjs';

const suite = {
  ovidra: {
    name: 'Lumivox Ovidra',
    summary: '絵コンテと台本をまとめて管理する制作ノート。',
    app_id: '{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}',
    executable: 'QuorvaleOvidra.exe',
    latest: '2.4.0',
  },
  pellin: {
    name: 'Lumivox Pellin',
    summary: '音声メモを文字に起こし、章ごとに整理します。',
    app_id: '{9F21C6A4-7E03-4B5D-8C19-E4A70B3D62F5}',
    executable: 'QuorvalePellin.exe',
    latest: '1.8.2',
  },
  mirelo: {
    name: 'Lumivox Mirelo',
    summary: '画像の色とレイアウトを比べて整える軽量ビューア。',
    app_id: '{D45A08B1-2F96-4C7E-B3D0-68E1F9A24C7B}',
    executable: 'QuorvaleMirelo.exe',
    latest: '0.9.5',
  },
  corvantis: {
    name: 'Corvantis Desktop',
    summary: 'AIエージェントと一緒にプロジェクトを進めるデスクトップアプリ。',
    app_id: '{5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14}',
    executable: 'Corvantis.exe',
    latest: '3.2.1',
  },
};

// One AppView. `id` picks a suite entry (any other id makes an entry of its own).
export function app(id, overrides = {}) {
  const base = suite[id] || {
    name: id,
    summary: '',
    app_id: '{00000000-0000-4000-8000-000000000000}',
    executable: id + '.exe',
    latest: '1.0.0',
  };
  return {
    id,
    name: base.name,
    summary: base.summary,
    app_id: base.app_id,
    executable: base.executable,
    latest: base.latest,
    installer_url: 'https://downloads.example/' + id + '/setup.exe',
    installer_sha256: 'ab'.repeat(32),
    release_notes: base.name + ' の変更点:\n・動作を軽くしました\n・不具合を直しました',
    manual_url: '',
    installed: false,
    version: '',
    running: false,
    updateAvailable: false,
    canInstall: true,
    reason: '',
    ...overrides,
  };
}

// An installed app; with `update` set, an older version is installed and an update is offered.
export function installed(id, { update = false, ...overrides } = {}) {
  const latest = (suite[id] || {}).latest || '1.0.0';
  return app(id, {
    installed: true,
    version: update ? olderThan(latest) : latest,
    updateAvailable: update,
    ...overrides,
  });
}

function olderThan(version) {
  const [major, minor, patch] = version.split('.').map(Number);
  return patch > 0 ? `${major}.${minor}.${patch - 1}` : `${major}.${Math.max(0, minor - 1)}.9`;
}

export function state(overrides = {}) {
  return {
    version: '0.1.22',
    server: 'https://catalog.example',
    loaded: true,
    error: '',
    apps: [app('ovidra'), app('pellin'), app('mirelo'), app('corvantis')],
    job: null,
    launcherUpdate: null,
    checkedAt: Math.floor(START / 1000) - 120,
    refreshing: false,
    ...overrides,
  };
}

export function job(appId, action, phase, overrides = {}) {
  const messages = {
    downloading: 'ダウンロードしています',
    verifying: 'ファイルを確認しています',
    closing: '終了を待っています',
    installing: 'インストールしています（数十秒かかることがあります）',
    uninstalling: 'アンインストールしています',
    done: '完了しました',
    failed: 'ダウンロードに失敗しました',
    cancelled: '中止しました',
  };
  return { appId, action, phase, received: 0, total: 0, message: messages[phase] || '', ...overrides };
}

export function launcherRelease(latest, overrides = {}) {
  return {
    latest,
    installer_url: 'https://downloads.example/launcher/setup.exe',
    installer_sha256: 'cd'.repeat(32),
    release_notes: 'ランチャーの変更点:\n・更新の確認を速くしました',
    ...overrides,
  };
}

// The state the screenshots and the accessibility check look at: updates waiting, one app
// running, a download under way and a warning from the update feeds.
export function richState() {
  return state({
    apps: [
      installed('ovidra', { update: true, running: true, manual_url: 'https://lumivox.example/manual#ovidra' }),
      installed('pellin', { update: true }),
      app('mirelo'),
      installed('corvantis', { needsDesktop: true }),
    ],
    job: job('mirelo', 'install', 'downloading', { received: 12_345_678, total: 45_600_000 }),
    updateWarnings: ['Corvantisの更新情報を確認できませんでした。しばらくしてから再確認してください。'],
  });
}
