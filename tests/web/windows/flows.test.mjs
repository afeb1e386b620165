// The Windows product's flows beyond the first install, through its real page: an update behind
// its confirmation, starting and uninstalling from the card, a self-update that ends the launcher,
// and the companion's account panel against a loopback account service. The launcher, its
// engine, the Windows adapter and WinHTTP run under Wine (product.mjs); the page in Chromium.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { eventually, launchBrowser, screenshotDir } from '../support/harness.mjs';
import { PageUser } from '../support/page-user.mjs';
import { startBrowserSide } from './browser-side.mjs';
import {
  build,
  endsWithin,
  localAppData,
  runWindowsProgram,
  startCatalogServer,
  windowsPath,
  WindowsLauncher,
} from './product.mjs';

const PATIENCE = { timeout: 60_000, interval: 200 };
const JOB_PATIENCE = { timeout: 120_000, interval: 250 };
const OVIDRA = 'QuorvaleOvidra.exe';

// What the user sees of one launcher's page, and the answers they give it.
class WindowsPageUser extends PageUser {
  constructor(view) {
    super(PATIENCE);
    this.view = view;
    this.page = view.page;
  }

  async closeJob() {
    await this.page.locator('#jobClose').click().catch(() => {});
  }

  screenshot(name) {
    return this.page.screenshot({ path: path.join(screenshotDir(), `windows-launcher-${name}.png`) });
  }
}

// The companion's account service on loopback: answers only requests that carry the bridge's
// token, and signs out on logout.
async function startAccountService(token) {
  const seen = [];
  let connected = true;
  const server = http.createServer((request, response) => {
    seen.push({ method: request.method, path: request.url, token: request.headers['x-corvantis-launcher'] });
    request.resume();
    if (request.headers['x-corvantis-launcher'] !== token) {
      response.writeHead(401).end();
      return;
    }
    let answer = null;
    if (request.method === 'GET' && request.url === '/api/account') {
      answer = connected ? { connected: true, account: { user: { name: '愛子' } } } : { connected: false };
    } else if (request.method === 'POST' && request.url === '/api/account/logout') {
      connected = false;
      answer = { connected: false, warning: 'ブラウザのログインは残っています' };
    }
    if (answer === null) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    host: `127.0.0.1:${server.address().port}`,
    seen,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe('the Windows product’s flows under Wine', { timeout: 600_000 }, () => {
  let browser;
  let side;
  before(async () => {
    browser = await launchBrowser();
    side = await startBrowserSide(browser);
  });
  after(async () => {
    await side?.close();
    await browser?.close();
  });

  async function openLauncher(server, options) {
    const before = side.views.length;
    const launcher = new WindowsLauncher(side, server, options);
    const view = await Promise.race([
      side.nextView(before + 1),
      launcher.exited.then((code) => {
        throw new Error(`the launcher ended with ${code} before its page showed`);
      }),
    ]);
    return { launcher, user: new WindowsPageUser(view) };
  }

  it('updates an older Ovidra behind its confirmation, starts it from its card and uninstalls it', { timeout: 400_000 }, async () => {
    // Whatever an earlier run left: no Ovidra running, then the older one installed as its
    // installer installs it.
    await runWindowsProgram('taskkill', ['/F', '/IM', OVIDRA]);
    assert.equal(await runWindowsProgram(path.join(build, 'demo/older/ovidra-1.0.0-setup.exe'), ['/VERYSILENT']), 0);
    const catalog = await startCatalogServer();
    const { launcher, user } = await openLauncher(catalog.url);
    try {
      const banner = user.page.locator('#banner');
      await eventually(async () => (await banner.textContent()).includes('更新があります'), PATIENCE);
      assert.equal(await user.pills('ovidra'), 'インストール済み v1.0.0');
      await user.screenshot('update-offered');

      await banner.getByRole('button', { name: '更新する' }).click();
      await user.confirm('Lumivox Ovidraを終了して更新しますか？');
      await user.toastShows('Lumivox Ovidra を v1.1.0 に更新しました', JOB_PATIENCE);
      await eventually(async () => (await user.pills('ovidra')) === 'インストール済み v1.1.0', PATIENCE);
      await eventually(() => banner.isHidden(), PATIENCE);
      await user.screenshot('updated');
      await user.closeJob();

      await user.cardButton('ovidra', '起動').click();
      await user.toastShows('Lumivox Ovidraを起動しました');
      await eventually(async () => (await user.pills('ovidra')).includes('起動中'), PATIENCE);
      // A running app cannot be uninstalled: the user closes its window first.
      assert.equal(await user.cardButton('ovidra', 'アンインストール').isDisabled(), true);
      assert.equal(await runWindowsProgram('taskkill', ['/IM', OVIDRA]), 0);
      await eventually(async () => !(await user.cardButton('ovidra', 'アンインストール').isDisabled()), PATIENCE);

      await user.cardButton('ovidra', 'アンインストール').click();
      await user.confirm('Lumivox Ovidraをアンインストールしますか？');
      await user.toastShows('Lumivox Ovidraをアンインストールしました（作成したファイルや設定は残っています）', JOB_PATIENCE);
      await eventually(async () => (await user.pills('ovidra')) === '最新版 v1.1.0', PATIENCE);
      await eventually(() => user.cardButton('ovidra', 'インストール').isVisible(), PATIENCE);
      assert.deepEqual(user.view.errors, [], 'the page threw');
    } finally {
      await launcher.stop();
      catalog.stop();
    }
  });

  it('starts the new launcher’s installer on a self-update and ends with status 0', { timeout: 240_000 }, async () => {
    // The demo's catalog with a newer launcher, whose installer reports how it was started.
    const served = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivox-windows-self-update-'));
    const installers = path.join(served, 'installers');
    fs.cpSync(path.join(build, 'demo/installers'), installers, { recursive: true });
    fs.copyFileSync(path.join(build, 'tests/winsys/winsys_echo_app.exe'), path.join(installers, 'launcher-99.0.0-setup.exe'));
    const description = JSON.parse(fs.readFileSync(path.join(build, 'demo/catalog.json'), 'utf8'));
    description.launcher = { latest: '99.0.0', installer: 'launcher-99.0.0-setup.exe', release_notes: '新しいランチャー' };
    fs.writeFileSync(path.join(served, 'catalog.json'), JSON.stringify(description));
    const catalog = await startCatalogServer({ description: path.join(served, 'catalog.json'), installers });
    const { launcher, user } = await openLauncher(catalog.url);
    try {
      const banner = user.page.locator('#banner');
      await eventually(async () => (await banner.textContent()).includes('新しいランチャー v99.0.0 があります。'), PATIENCE);
      await user.screenshot('self-update');
      await banner.getByRole('button', { name: '更新して再起動' }).click();
      assert.equal(await endsWithin(launcher, JOB_PATIENCE.timeout), 0, launcher.describeEnd());

      const installer = path.join(launcher.downloads, 'launcher-99.0.0-setup.exe');
      const report = `${installer}.report.json`;
      await eventually(() => fs.existsSync(report), PATIENCE);
      const started = JSON.parse(fs.readFileSync(report, 'utf8'));
      assert.deepEqual(started.arguments, ['/SILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/SP-']);
      assert.ok(fs.existsSync(installer), 'the installer runs from its file, which stays');
    } finally {
      await launcher.stop();
      catalog.stop();
      fs.rmSync(served, { recursive: true, force: true });
    }
  });

  it('shows the companion’s account from its loopback service and signs out there', { timeout: 240_000 }, async () => {
    const token = 'k'.repeat(40);
    const service = await startAccountService(token);
    // The companion's bridge file, sealed for this Windows user as the companion seals it.
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivox-windows-account-'));
    const plaintext = path.join(scratch, 'bridge.json');
    fs.writeFileSync(plaintext, JSON.stringify({ host: service.host, token }));
    const folder = path.join(localAppData(), 'CorvantisDesktop');
    const bridge = path.join(folder, 'launcher-bridge.dpapi');
    fs.mkdirSync(folder, { recursive: true });
    const sealer = path.join(build, 'tests/winsys/winsys_protect_bridge.exe');
    assert.equal(await runWindowsProgram(sealer, [windowsPath(plaintext), windowsPath(bridge)]), 0);
    const catalog = await startCatalogServer();
    const { launcher, user } = await openLauncher(catalog.url);
    try {
      const status = user.page.locator('#corvantisAccountStatus');
      await eventually(async () => (await status.textContent()) === '愛子', PATIENCE);
      assert.equal(await user.page.locator('#corvantisLogin').textContent(), 'アカウント切り替え');
      await user.screenshot('account');

      await user.page.locator('#corvantisLogout').click();
      await user.toastShows('ブラウザのログインは残っています');
      await eventually(async () => (await status.textContent()) === '未ログイン', PATIENCE);
      assert.equal(await user.page.locator('#corvantisLogout').isHidden(), true);
      assert.ok(service.seen.some((request) => request.method === 'POST' && request.path === '/api/account/logout'));
      assert.deepEqual(service.seen.filter((request) => request.token !== token), [], 'a request without the token');
      assert.deepEqual(user.view.errors, [], 'the page threw');
    } finally {
      await launcher.stop();
      catalog.stop();
      await service.stop();
      fs.rmSync(bridge, { force: true });
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  });
});
