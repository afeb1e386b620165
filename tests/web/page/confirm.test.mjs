// Install and uninstall ask first: the confirmation's wording for each case, the call made
// when the user agrees, nothing when they cancel or press Escape, and the poll that follows.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openLauncher } from '../support/harness.mjs';
import { app, installed, state } from '../support/states.mjs';

function readConfirm(page) {
  return page.locator('#confirm').evaluate((dialog) => ({
    open: dialog.open,
    title: dialog.querySelector('#confirmTitle').textContent,
    text: dialog.querySelector('#confirmText').textContent,
    ok: dialog.querySelector('#confirmOk').textContent,
  }));
}

// The calls since `mark`, state polls included, as [name, args] pairs.
async function callsAfter(launcher, mark) {
  return (await launcher.calls()).slice(mark).map((c) => [c.name, c.args]);
}

const updateText =
  'v2.4.0 をダウンロードして更新します。起動中の場合はアプリを終了します。未保存の作業を保存してください。保存済みのファイルや設定は残ります。';

describe('install and uninstall confirmations', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('asks before each kind of install and calls the launcher once agreed', async () => {
    const cases = [
      {
        name: 'a new app from its card',
        apps: [app('ovidra')],
        open: (page) => page.locator('article[data-key="ovidra"]').getByRole('button', { name: 'インストール' }).click(),
        title: 'Lumivox Ovidraをインストールしますか？',
        text: 'v2.4.0 をダウンロードしてインストールします。インストール先はこのユーザーのフォルダーです（管理者権限は不要）。',
        ok: 'インストール',
        call: ['launcherInstall', ['ovidra', false]],
      },
      {
        name: "the companion's missing agent from its card",
        apps: [installed('corvantis', { needsDesktop: true })],
        open: (page) => page.getByRole('button', { name: 'エージェントを追加' }).click(),
        title: 'Corvantisのエージェントを追加しますか？',
        text: 'v3.2.1 をインストールし、エージェント本体を追加します。既存のインストール先とCodex CLI／Claude Codeの選択構成は保持します。起動中のCorvantisは終了します。作業を保存してください。',
        ok: '終了して追加',
        call: ['launcherInstall', ['corvantis', true]],
      },
      {
        name: 'an update from the banner',
        apps: [installed('ovidra', { update: true })],
        open: (page) => page.locator('#banner').getByRole('button', { name: '更新する' }).click(),
        title: 'Lumivox Ovidraを終了して更新しますか？',
        text: updateText,
        ok: '終了して更新',
        call: ['launcherInstall', ['ovidra', true]],
      },
      {
        name: 'an update from the updates dialog',
        apps: [installed('ovidra', { update: true })],
        open: async (page) => {
          await page.locator('#openUpdates').click();
          await page.locator('#updatesList').getByRole('button', { name: 'v2.4.0 に更新' }).click();
          assert.equal(await page.locator('#updatesDialog').evaluate((d) => d.open), false);
        },
        title: 'Lumivox Ovidraを終了して更新しますか？',
        text: updateText,
        ok: '終了して更新',
        call: ['launcherInstall', ['ovidra', true]],
      },
    ];
    for (const c of cases) {
      const launcher = await openLauncher(browser, { state: state({ apps: c.apps }) });
      const { page } = launcher;
      try {
        const mark = await launcher.mark();
        await c.open(page);
        assert.deepEqual(await readConfirm(page), { open: true, title: c.title, text: c.text, ok: c.ok }, c.name);
        assert.deepEqual(
          (await launcher.callsSince(mark)).filter((call) => call.name !== 'launcherRefreshIfStale'),
          [],
          c.name + ': nothing before the answer',
        );
        await launcher.answer('ok');
        // The page polls at once after the call, without waiting for its timer.
        assert.deepEqual(
          (await callsAfter(launcher, mark)).filter(([name]) => name !== 'launcherRefreshIfStale'),
          [c.call, ['launcherState', []]],
          c.name,
        );
        assert.equal(await page.locator('#confirm').evaluate((d) => d.open), false);
      } finally {
        await launcher.close();
      }
    }
  });

  it('calls nothing when the user cancels or presses Escape, even after an earlier yes', async () => {
    const launcher = await openLauncher(browser, { state: state({ apps: [app('ovidra')] }) });
    const { page } = launcher;
    const install = page.locator('article[data-key="ovidra"]').getByRole('button', { name: 'インストール' });
    try {
      await install.click();
      await launcher.answer('ok');
      assert.equal((await launcher.calls('launcherInstall')).length, 1);

      for (const dismiss of [
        () => launcher.answer('Escape'),
        () => launcher.answer('cancel'),
      ]) {
        const mark = await launcher.mark();
        await install.click();
        assert.equal((await readConfirm(page)).open, true);
        await dismiss();
        assert.equal((await readConfirm(page)).open, false);
        assert.deepEqual(await callsAfter(launcher, mark), [['launcherState', []]]);
      }
      assert.equal((await launcher.calls('launcherInstall')).length, 1);
    } finally {
      await launcher.close();
    }
  });

  it('shows a refused install as an error toast and skips the immediate poll', async () => {
    const refusal = 'ほかの処理を実行中です。終わってからもう一度お試しください';
    const launcher = await openLauncher(browser, {
      state: state({ apps: [app('ovidra')] }),
      replies: { launcherInstall: { reject: refusal } },
    });
    const { page } = launcher;
    try {
      const mark = await launcher.mark();
      await page.locator('article[data-key="ovidra"]').getByRole('button', { name: 'インストール' }).click();
      await launcher.answer('ok');
      assert.deepEqual(await callsAfter(launcher, mark), [['launcherInstall', ['ovidra', false]]]);
      assert.deepEqual(await launcher.toast(), { text: refusal, error: true });
      await launcher.advance(700);
      assert.deepEqual((await callsAfter(launcher, mark)).at(-1), ['launcherState', []]);
    } finally {
      await launcher.close();
    }
  });

  it('asks before uninstalling, with the companion’s own wording', async () => {
    const cases = [
      {
        app: installed('pellin'),
        title: 'Lumivox Pellinをアンインストールしますか？',
        text: 'アプリ本体を削除します。会話履歴・プロジェクト・設定などの作成したファイルは残ります。',
      },
      {
        app: installed('corvantis'),
        title: 'Corvantis Desktopをアンインストールしますか？',
        text: 'Corvantis本体を削除し、Codex CLI／Claude CodeのCorvantis接続設定も解除します。会話履歴・プロジェクトなどの作成データは残ります。',
      },
    ];
    const launcher = await openLauncher(browser, { state: state({ apps: cases.map((c) => c.app) }) });
    const { page } = launcher;
    try {
      for (const c of cases) {
        const mark = await launcher.mark();
        await page.locator(`article[data-key="${c.app.id}"]`).getByRole('button', { name: 'アンインストール' }).click();
        assert.deepEqual(await readConfirm(page), { open: true, title: c.title, text: c.text, ok: 'アンインストール' });
        await launcher.answer('ok');
        assert.deepEqual(await callsAfter(launcher, mark), [
          ['launcherUninstall', [c.app.id]],
          ['launcherState', []],
        ]);
      }
    } finally {
      await launcher.close();
    }
  });
});
