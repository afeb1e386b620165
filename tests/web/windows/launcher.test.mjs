// The Windows product end to end: LumivoxLauncher.exe under Wine with the stand-in WebView2
// runtime beside it, its page in Chromium (browser-side.mjs), the Windows adapter and WinHTTP
// against a loopback catalog server (lumivox-release serve) with the demo's installers.
// Run by scripts/test-windows-page.sh, which builds the pieces, sets WINEPREFIX to a prefix of
// its own and gives Wine a display.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { eventually, launchBrowser, screenshotDir } from '../support/harness.mjs';
import { startBrowserSide } from './browser-side.mjs';
import { startCatalogServer, unusedPort, windowsPath, WindowsLauncher } from './product.mjs';

const PATIENCE = { timeout: 60_000, interval: 200 };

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
