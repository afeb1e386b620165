// The real page driving the real core: the assembled page in Chromium, its functions bridged to a
// lumivox-headless process, which fetches the catalog and the installers from a loopback server
// and acts on a scripted world standing in for Windows. Each flow checks what the user sees
// and what happened in that world.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';

import { openBridgedLauncher } from '../support/bridged-page.mjs';
import { CatalogServer } from '../support/catalog-server.mjs';
import { eventually, launchBrowser, screenshotDir } from '../support/harness.mjs';
import { HeadlessHost } from '../support/headless-host.mjs';
import { PageUser } from '../support/page-user.mjs';
import { World } from '../support/world.mjs';

const SUITE = {
  ovidra: {
    name: 'Lumivox Ovidra',
    app_id: '{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}',
    executable: 'QuorvaleOvidra.exe',
  },
  pellin: {
    name: 'Lumivox Pellin',
    app_id: '{9F21C6A4-7E03-4B5D-8C19-E4A70B3D62F5}',
    executable: 'QuorvalePellin.exe',
  },
};
const INSTALLER_SWITCHES = [
  '/VERYSILENT',
  '/SUPPRESSMSGBOXES',
  '/NORESTART',
  '/SP-',
  '/NOCANCEL',
  '/NOCLOSEAPPLICATIONS',
  '/NORESTARTAPPLICATIONS',
];
const UNINSTALLER_SWITCHES = ['/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART'];
const LAUNCHER_SWITCHES = ['/SILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/SP-'];
const PATIENCE = { timeout: 20_000, interval: 100 };

// One flow's whole set-up: the catalog server, the world, the host and the page.
class Flow extends PageUser {
  constructor(browser) {
    super(PATIENCE);
    this.browser = browser;
    this.server = new CatalogServer();
    this.world = new World();
  }

  // The server first: installers are published under its address.
  static async open(browser) {
    const flow = new Flow(browser);
    await flow.server.start();
    return flow;
  }

  // Publishes an installer for `id` at `version`; running it installs that version into
  // apps/ID, with an uninstaller that removes the entry again.
  publish(id, version, { slow = false, delayMs = 1200 } = {}) {
    const bytes = Buffer.alloc(slow ? 800_000 : 200_000, id + ' ' + version + ' ');
    const published = this.server.put(id + '-' + version + '.exe', bytes, { slow });
    const app = SUITE[id];
    const entry = {
      id,
      name: app.name,
      app_id: app.app_id,
      executable: app.executable,
      latest: version,
      installer_url: published.url,
      installer_sha256: published.sha256,
    };
    this.server.catalog.apps = this.server.catalog.apps.filter((a) => a.id !== id).concat(entry);
    const programs = this.world.read('programs.json') || {};
    programs[id + '-' + version + '-setup.exe'] = {
      delayMs,
      files: {
        ['apps/' + id + '/' + app.executable]: app.name + ' ' + version,
        ['apps/' + id + '/unins000.exe']: 'uninstaller',
      },
      registry: { [app.app_id]: this.world.entry(version, id) },
    };
    programs[this.world.path('apps/' + id + '/unins000.exe')] = {
      delayMs: 300,
      registryDelayMs: 600,
      files: { ['apps/' + id + '/' + app.executable]: null },
      registry: { [app.app_id]: null },
    };
    this.world.write('programs.json', programs);
  }

  // `id` installed at `version` before the launcher starts.
  preinstall(id, version) {
    const registry = this.world.read('registry.json') || {};
    registry[SUITE[id].app_id] = this.world.entry(version, id);
    this.world.write('registry.json', registry);
    fs.mkdirSync(this.world.path('apps/' + id), { recursive: true });
    fs.writeFileSync(this.appPath(id), SUITE[id].name + ' ' + version);
    fs.writeFileSync(this.world.path('apps/' + id + '/unins000.exe'), 'uninstaller');
  }

  appPath(id) {
    return this.world.path('apps/' + id + '/' + SUITE[id].executable);
  }

  async start() {
    this.host = new HeadlessHost(['--world', this.world.root], {
      QUORVALE_LAUNCHER_SERVER: this.server.origin,
      QUORVALE_LAUNCHER_HOME: this.world.home,
    });
    const opened = await openBridgedLauncher(this.browser, this.host);
    Object.assign(this, opened);
    await eventually(() => this.page.locator('article.card').count(), PATIENCE);
  }

  async finish() {
    if (this.context) {
      await this.context.close();
    }
    const exit = this.host ? await this.host.stop() : null;
    await this.server.stop();
    this.world.remove();
    if (this.pageErrors && this.pageErrors.length > 0) {
      throw new Error('the page threw: ' + this.pageErrors.map((e) => e.message).join('; '));
    }
    return exit;
  }

  pillsBecome(id, text) {
    return eventually(async () => (await this.pills(id)) === text, PATIENCE);
  }

  async bannerShows(text) {
    const banner = this.page.locator('#banner');
    await eventually(async () => (await banner.textContent()).includes(text), PATIENCE);
    return banner;
  }

  // Every look of the job panel so far, as the user saw it.
  panelSeen() {
    return this.page.evaluate(() => window.__jobPanelSeen);
  }

  async waitForPanel(predicate) {
    return eventually(async () => (await this.panelSeen()).find(predicate) || false, PATIENCE);
  }

  screenshot(name) {
    return this.page.screenshot({ path: path.join(screenshotDir(), 'end-to-end-' + name + '.png') });
  }
}

describe('the page on the real core', () => {
  let browser;
  let flow;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });
  afterEach(async () => {
    if (flow) {
      await flow.finish();
      flow = null;
    }
  });

  it('installs, launches and uninstalls an app', async () => {
    flow = await Flow.open(browser);
    flow.publish('ovidra', '2.0.0');
    await flow.start();
    assert.equal(await flow.pills('ovidra'), '最新版 v2.0.0');

    await flow.cardButton('ovidra', 'インストール').click();
    await flow.confirm('Lumivox Ovidraをインストールしますか？');
    await flow.waitForPanel(
      (look) =>
        look.title === 'Lumivox Ovidra — インストール' &&
        look.message === 'インストールしています（数十秒かかることがあります）',
    );
    await flow.toastShows('Lumivox Ovidra v2.0.0 をインストールしました');
    await flow.waitForPanel(
      (look) =>
        look.className === 'job done' && look.message === 'Lumivox Ovidra v2.0.0 をインストールしました',
    );
    await flow.pillsBecome('ovidra', 'インストール済み v2.0.0');
    await flow.screenshot('installed');

    const runs = flow.world.calls('run');
    assert.equal(runs.length, 1);
    assert.equal(runs[0].executable, path.join(flow.world.downloads, 'ovidra-2.0.0-setup.exe'));
    assert.deepEqual(runs[0].arguments, INSTALLER_SWITCHES);
    assert.equal(flow.world.read('registry.json')[SUITE.ovidra.app_id].DisplayVersion, '2.0.0');
    assert.equal(fs.existsSync(runs[0].executable), false, 'the installer is deleted after its job');

    await flow.cardButton('ovidra', '起動').click();
    await flow.toastShows('Lumivox Ovidraを起動しました');
    assert.deepEqual(flow.world.calls('start'), [
      { op: 'start', executable: flow.appPath('ovidra'), directory: flow.world.path('apps/ovidra') },
    ]);
    assert.deepEqual(flow.world.read('running.json'), [flow.appPath('ovidra')]);
    await eventually(async () => (await flow.pills('ovidra')).includes('起動中'), PATIENCE);
    // A running app cannot be uninstalled; the user ends it first.
    assert.equal(await flow.cardButton('ovidra', 'アンインストール').isDisabled(), true);
    flow.world.write('running.json', []);
    const uninstall = flow.cardButton('ovidra', 'アンインストール');
    await eventually(async () => !(await uninstall.isDisabled()), PATIENCE);

    await flow.cardButton('ovidra', 'アンインストール').click();
    await flow.confirm('Lumivox Ovidraをアンインストールしますか？');
    await flow.waitForPanel(
      (look) =>
        look.title === 'Lumivox Ovidra — アンインストール' &&
        look.message === 'アンインストールしています',
    );
    await flow.toastShows(
      'Lumivox Ovidraをアンインストールしました（作成したファイルや設定は残っています）',
    );
    await flow.pillsBecome('ovidra', '最新版 v2.0.0');
    await eventually(() => flow.cardButton('ovidra', 'インストール').isVisible(), PATIENCE);

    const uninstalls = flow.world.calls('run').slice(1);
    assert.deepEqual(uninstalls, [
      {
        op: 'run',
        executable: flow.world.path('apps/ovidra/unins000.exe'),
        arguments: UNINSTALLER_SWITCHES,
      },
    ]);
    assert.deepEqual(flow.world.read('registry.json'), {});
    assert.equal(fs.existsSync(flow.appPath('ovidra')), false);
  });

  it('updates a running app after closing it, once the user agreed', async () => {
    flow = await Flow.open(browser);
    flow.preinstall('ovidra', '1.0.0');
    flow.publish('ovidra', '2.0.0');
    flow.world.write('running.json', [flow.appPath('ovidra')]);
    flow.world.write('behaviour.json', { closeDelayMs: 1500 });
    await flow.start();

    const banner = await flow.bannerShows('更新があります');
    const hint = banner.locator('.update-item .hint');
    assert.equal(await hint.textContent(), '終了を確認して更新できます');
    assert.match(await flow.pills('ovidra'), /起動中/);
    await flow.screenshot('update-offered');

    await banner.getByRole('button', { name: '更新する' }).click();
    await flow.confirm('Lumivox Ovidraを終了して更新しますか？');
    await flow.waitForPanel(
      (look) =>
        look.title === 'Lumivox Ovidra — 更新' &&
        look.message ===
          'Lumivox Ovidraの終了を待っています。アプリに保存確認が表示された場合は操作してください',
    );
    await flow.toastShows('Lumivox Ovidra を v2.0.0 に更新しました');
    await flow.pillsBecome('ovidra', 'インストール済み v2.0.0');
    await eventually(async () => (await banner.isHidden()), PATIENCE);

    // Closed first, then the installer: never an installer over a running app.
    const actions = flow.world.calls().map((call) => call.op);
    assert.deepEqual(actions, ['close', 'run']);
    assert.deepEqual(flow.world.calls('close')[0], {
      op: 'close',
      directory: flow.world.path('apps/ovidra'),
      executable: SUITE.ovidra.executable,
    });
    assert.deepEqual(flow.world.read('running.json'), []);
    assert.equal(flow.world.read('registry.json')[SUITE.ovidra.app_id].DisplayVersion, '2.0.0');
  });

  it('cancels a download half-way and leaves nothing behind', async () => {
    flow = await Flow.open(browser);
    flow.publish('pellin', '1.8.2', { slow: true });
    await flow.start();

    await flow.cardButton('pellin', 'インストール').click();
    await flow.confirm('Lumivox Pellinをインストールしますか？');
    // The download shows its progress in megabytes, with its cancel button.
    await eventually(
      async () =>
        /^ダウンロードしています 0\.\d \/ 0\.8 MB$/.test(
          await flow.page.locator('#jobMessage').textContent(),
        ),
      PATIENCE,
    );
    assert.equal(await flow.page.locator('#jobProgress').isVisible(), true);
    await flow.page.locator('#jobCancel').click();

    const cancelled = await flow.waitForPanel((look) => look.className === 'job failed');
    assert.equal(cancelled.message, '中止しました');
    assert.equal(await flow.page.locator('#jobCancel').isHidden(), true);
    assert.equal(await flow.page.locator('#jobClose').isVisible(), true);
    await flow.page.locator('#jobClose').click();
    await eventually(() => flow.page.locator('#job').isHidden(), PATIENCE);

    assert.deepEqual(flow.world.calls('run'), []);
    const left = fs.existsSync(flow.world.downloads) ? fs.readdirSync(flow.world.downloads) : [];
    assert.deepEqual(left, []);
    assert.equal(await flow.pills('pellin'), '最新版 v1.8.2');
  });

  it('updates several apps one after another behind one confirmation', async () => {
    flow = await Flow.open(browser);
    flow.preinstall('ovidra', '1.0.0');
    flow.preinstall('pellin', '1.0.0');
    flow.publish('ovidra', '2.0.0', { delayMs: 600 });
    flow.publish('pellin', '1.8.2', { delayMs: 600 });
    await flow.start();

    const banner = await flow.bannerShows('2個のアプリに更新があります');
    await banner.getByRole('button', { name: 'まとめて更新' }).click();
    const dialog = flow.page.locator('#confirmText');
    await dialog.waitFor({ state: 'visible' });
    assert.ok(
      (await dialog.textContent()).startsWith(
        'Lumivox Ovidra（v1.0.0 → v2.0.0）、Lumivox Pellin（v1.0.0 → v1.8.2）を順番に更新します。',
      ),
    );
    await flow.confirm('アプリを終了してまとめて更新しますか？');

    await flow.toastShows('Lumivox Pellin を v1.8.2 に更新しました');
    const seen = await flow.panelSeen();
    // Each finished update in turn; the first one still tells of the update that follows.
    const done = seen.filter((look) => look.className === 'job done').map((look) => look.message);
    assert.equal(done[0], 'Lumivox Ovidra を v2.0.0 に更新しました（このあと 1件）');
    assert.equal(done[done.length - 1], 'Lumivox Pellin を v1.8.2 に更新しました');
    // While the first ran, the panel told of the one still to come.
    assert.ok(
      seen.some(
        (look) => look.title === 'Lumivox Ovidra — 更新' && look.message.endsWith('（このあと 1件）'),
      ),
    );
    await flow.pillsBecome('pellin', 'インストール済み v1.8.2');
    assert.equal(await flow.pills('ovidra'), 'インストール済み v2.0.0');
    await eventually(() => banner.isHidden(), PATIENCE);

    const runs = flow.world.calls('run').map((call) => path.basename(call.executable));
    assert.deepEqual(runs, ['ovidra-2.0.0-setup.exe', 'pellin-1.8.2-setup.exe']);
    const registry = flow.world.read('registry.json');
    assert.equal(registry[SUITE.ovidra.app_id].DisplayVersion, '2.0.0');
    assert.equal(registry[SUITE.pellin.app_id].DisplayVersion, '1.8.2');
  });

  it('updates the launcher itself: starts its installer and ends', async () => {
    flow = await Flow.open(browser);
    flow.publish('ovidra', '2.0.0');
    const installer = Buffer.alloc(600_000, 'launcher 0.2.0 ');
    const published = flow.server.put('launcher-0.2.0.exe', installer, { slow: true });
    flow.server.catalog.launcher = {
      latest: '0.2.0',
      installer_url: published.url,
      installer_sha256: published.sha256,
      release_notes: '起動が速くなりました',
    };
    await flow.start();

    const banner = await flow.bannerShows('新しいランチャー v0.2.0 があります。');
    await banner.getByRole('button', { name: '更新して再起動' }).click();
    await flow.waitForPanel(
      (look) =>
        look.title === 'ランチャーの更新' &&
        look.message.startsWith('ランチャーの更新をダウンロードしています'),
    );

    // The host ends by itself once the installer has started, as the launcher's window closes.
    const exit = await flow.host.exited;
    assert.deepEqual(exit, { code: 0, signal: null });
    const downloaded = path.join(flow.world.downloads, 'launcher-0.2.0-setup.exe');
    assert.deepEqual(flow.world.calls('spawn'), [
      { op: 'spawn', executable: downloaded, arguments: LAUNCHER_SWITCHES },
    ]);
    // The installer runs from the downloads folder, so it stays there.
    assert.deepEqual(fs.readFileSync(downloaded), installer);
  });
});
