// The Windows product end to end: LumivoxLauncher.exe under Wine with the stand-in WebView2
// runtime beside it, its page in Chromium (browser-side.mjs), the Windows adapter and WinHTTP
// against a loopback catalog server (lumivox-release serve) with the demo's installers.
// Run by scripts/test-windows-page.sh, which builds the pieces, sets WINEPREFIX to a prefix of
// its own and gives Wine a display.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { eventually, launchBrowser, repositoryRoot, screenshotDir } from '../support/harness.mjs';
import { startBrowserSide } from './browser-side.mjs';

const build = process.env.LUMIVOX_WINDOWS_BUILD || path.join(repositoryRoot, 'build/windows');
const releaseTool =
  process.env.LUMIVOX_RELEASE_TOOL || path.join(repositoryRoot, 'build/linux/tools/lumivox-release');
const PATIENCE = { timeout: 60_000, interval: 200 };

function windowsPath(file) {
  return 'Z:' + path.resolve(file).replaceAll('/', '\\');
}

async function unusedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The demo catalog on loopback, as the run command serves it.
async function startCatalogServer() {
  const demo = path.join(build, 'demo');
  const child = spawn(releaseTool, [
    'serve', '--description', path.join(demo, 'catalog.json'),
    '--installers', path.join(demo, 'installers'), '--port', '0',
  ]);
  let output = '';
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = output.match(/^serving (\S+)/m);
      if (found) resolve(found[1]);
    });
    child.on('exit', () => reject(new Error(`the catalog server ended: ${output}`)));
  });
  return { url, stop: () => child.kill() };
}

// One launcher in a folder of its own with the stand-in beside it, and a home named in Japanese.
class WindowsLauncher {
  constructor(side, server) {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivox-windows-page-'));
    const program = path.join(this.folder, 'LumivoxLauncher.exe');
    fs.copyFileSync(path.join(build, 'src/LumivoxLauncher.exe'), program);
    fs.copyFileSync(
      path.join(build, 'tests/webview2_standin/standin/WebView2Loader.dll'),
      path.join(this.folder, 'WebView2Loader.dll'),
    );
    this.home = path.join(this.folder, 'ユーザー', 'Lumivox');
    this.log = path.join(this.folder, 'standin.log');
    this.child = spawn('wine', [program], {
      env: {
        ...process.env,
        WINEDEBUG: '-all',
        WINEDLLOVERRIDES: 'mscoree,mshtml=',
        QUORVALE_LAUNCHER_SERVER: server,
        QUORVALE_LAUNCHER_HOME: windowsPath(this.home),
        LUMIVOX_WEBVIEW2_STANDIN_BROWSER: side.address,
        LUMIVOX_WEBVIEW2_STANDIN_LOG: windowsPath(this.log),
      },
      stdio: 'ignore',
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
  }

  record() {
    return fs.existsSync(this.log) ? fs.readFileSync(this.log, 'utf8').split('\n') : [];
  }

  async stop() {
    this.child.kill();
    const ended = await Promise.race([this.exited.then(() => true), new Promise((resolve) => setTimeout(() => resolve(false), 5000))]);
    if (!ended) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

describe('the Windows product under Wine', { timeout: 300_000 }, () => {
  let browser;
  let side;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await side?.close();
    await browser?.close();
  });

  it('shows the catalog from the server in the page, and the user-data folder is the home’s', { timeout: 240_000 }, async () => {
    side = await startBrowserSide(browser);
    const catalog = await startCatalogServer();
    const launcher = new WindowsLauncher(side, catalog.url);
    try {
      const view = await side.nextView(1);
      const cards = view.page.locator('article.card');
      await eventually(async () => (await cards.count()) >= 3, PATIENCE);
      const names = await view.page.locator('article.card h2, article.card h3').allTextContents();
      for (const name of ['Lumivox Ovidra', 'Lumivox Pellin']) {
        assert.ok(names.some((text) => text.includes(name)), `${name} in ${names}`);
      }
      assert.deepEqual(view.errors, [], 'the page threw');
      await view.page.screenshot({ path: path.join(screenshotDir(), 'windows-launcher-catalog.png') });
      const created = launcher.record().find((line) => line.startsWith('CreateCoreWebView2EnvironmentWithOptions'));
      assert.ok(created.includes(`userDataFolder=${windowsPath(path.join(launcher.home, 'WebView2'))} `), created);
    } finally {
      await launcher.stop();
      catalog.stop();
    }
  });

  it('installs Ovidra from its card behind the confirmation, then starts it (uninstalling it first when an earlier run left it)', { timeout: 240_000 }, async () => {
    side = side ?? (await startBrowserSide(browser));
    const before = side.views.length;
    const catalog = await startCatalogServer();
    const launcher = new WindowsLauncher(side, catalog.url);
    try {
      const view = await side.nextView(before + 1);
      const card = view.page.locator('article.card.ovidra');
      const pills = async () => (await card.locator('.pills').textContent()).trim();
      const confirm = async (title) => {
        const dialog = view.page.locator('#confirm');
        await dialog.waitFor({ state: 'visible' });
        assert.equal(await view.page.locator('#confirmTitle').textContent(), title);
        await view.page.locator('#confirmOk').click();
        await dialog.waitFor({ state: 'hidden' });
      };
      await eventually(async () => (await pills()).includes('v1.1.0'), PATIENCE);
      // The prefix outlives the run: an Ovidra an earlier run installed is uninstalled first,
      // from its card, as the user would.
      if ((await pills()) === 'インストール済み v1.1.0') {
        await card.getByRole('button', { name: 'アンインストール', exact: true }).click();
        await confirm('Lumivox Ovidraをアンインストールしますか？');
        await eventually(async () => (await pills()) === '最新版 v1.1.0', { timeout: 120_000, interval: 250 });
        await view.page.locator('#jobClose').click().catch(() => {});
      }
      assert.equal(await pills(), '最新版 v1.1.0');
      await card.getByRole('button', { name: 'インストール', exact: true }).click();
      await confirm('Lumivox Ovidraをインストールしますか？');
      await eventually(async () => (await pills()) === 'インストール済み v1.1.0', { timeout: 120_000, interval: 250 });
      await view.page.screenshot({ path: path.join(screenshotDir(), 'windows-launcher-installed.png') });
      await view.page.locator('#jobClose').click().catch(() => {});
      await card.getByRole('button', { name: '起動', exact: true }).click();
      await eventually(
        async () => (await view.page.locator('#toast').textContent()).includes('Lumivox Ovidraを起動しました'),
        PATIENCE,
      );
      assert.deepEqual(view.errors, [], 'the page threw');
    } finally {
      await launcher.stop();
      catalog.stop();
    }
  });

  it('keeps its page when the page tries to go elsewhere, and answers only its own document', { timeout: 240_000 }, async () => {
    side = side ?? (await startBrowserSide(browser));
    const before = side.views.length;
    const launcher = new WindowsLauncher(side, `http://127.0.0.1:${await unusedPort()}`);
    try {
      const view = await side.nextView(before + 1);
      const { page } = view;
      await eventually(async () => (await page.locator('#banner').isVisible()), PATIENCE);
      const home = page.url();
      const answers = () => page.evaluate(() => window.launcherState().then((state) => typeof state === 'object'));
      assert.equal(await answers(), true, 'the page is answered');

      // A script setting location, a link with a target, window.open and a frame (which the
      // page's own policy already refuses to load; the engine would cancel its navigation too).
      await page.evaluate(() => {
        location.href = 'https://evil.example/away';
      });
      await page.evaluate(() => {
        const link = Object.assign(document.createElement('a'), { href: 'https://evil.example/tab', target: '_blank' });
        document.body.append(link);
        link.click();
      });
      assert.equal(await page.evaluate(() => window.open('https://evil.example/popup')), null);
      await page.evaluate(() => {
        const frame = Object.assign(document.createElement('iframe'), { src: 'https://evil.example/frame' });
        document.body.append(frame);
      });
      await eventually(() => {
        const record = launcher.record();
        return (
          record.includes('navigation https://evil.example/away: cancelled') &&
          record.filter((line) => line.startsWith('new window ') && line.endsWith(': handled')).length >= 2
        );
      }, PATIENCE);
      assert.equal(page.url(), home, 'the page stayed');
      assert.equal(await answers(), true, 'and is still answered');

      // A frame of its own document's kind posting a call: its source is not the launcher's.
      const executedBefore = launcher.record().filter((line) => line.startsWith('ExecuteScript ')).length;
      await page.evaluate(() => {
        const frame = document.createElement('iframe');
        frame.srcdoc = '<script>window.chrome.webview.postMessage(JSON.stringify({name:"launcherState",sequence:777,arguments:[]}))<\/script>';
        document.body.append(frame);
      });
      await eventually(
        () => launcher.record().some((line) => line.startsWith('page posts from about:srcdoc: ') && line.includes('"sequence":777')),
        PATIENCE,
      );
      assert.equal(await answers(), true);
      const settled = launcher.record().filter((line) => line.startsWith('ExecuteScript ') && line.includes('(777, '));
      assert.deepEqual(settled, [], 'a call from a frame was answered');
      assert.ok(launcher.record().filter((line) => line.startsWith('ExecuteScript ')).length > executedBefore);
    } finally {
      await launcher.stop();
    }
  });

  it('shows the offline warning with the server gone', { timeout: 240_000 }, async () => {
    side = side ?? (await startBrowserSide(browser));
    const before = side.views.length;
    const launcher = new WindowsLauncher(side, `http://127.0.0.1:${await unusedPort()}`);
    try {
      const view = await side.nextView(before + 1);
      const banner = view.page.locator('#banner');
      await eventually(
        async () => (await banner.isVisible()) && (await banner.textContent()).includes('サーバーに接続できません'),
        PATIENCE,
      );
      assert.equal(await view.page.locator('article.card').count(), 0, 'no apps without a catalog');
      await view.page.screenshot({ path: path.join(screenshotDir(), 'windows-launcher-offline.png') });
    } finally {
      await launcher.stop();
    }
  });
});
