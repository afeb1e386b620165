// A browser process that dies under the Windows product's real page: each web view gets a
// Chromium of its own (browser-side.mjs), and the test kills that process as a browser process
// can die. The stand-in tells the engine as the runtime does (ProcessFailed, the browser process
// exited); the engine brings the page back once in a new browser, and the second time shows the
// runtime box and ends with status 0.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { eventually, launchBrowser } from '../support/harness.mjs';
import { startBrowserSide } from './browser-side.mjs';
import { build, endsWithin, unusedPort, WindowsLauncher } from './product.mjs';

const PATIENCE = { timeout: 60_000, interval: 200 };

// The page is the launcher's and is answered.
async function answered(view) {
  await eventually(() => view.page.locator('#banner').isVisible(), PATIENCE);
  return view.page.evaluate(() => window.launcherState().then((state) => typeof state === 'object'));
}

// Ends the view's own Chromium as a crash would: its browser process killed outright.
async function killBrowser(view) {
  const session = await view.browser.newBrowserCDPSession();
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  const browserProcess = processInfo.find((info) => info.type === 'browser');
  assert.ok(browserProcess, JSON.stringify(processInfo));
  process.kill(browserProcess.id, 'SIGKILL');
}

describe('the Windows product when its browser dies', { timeout: 300_000 }, () => {
  let side;
  before(async () => {
    side = await startBrowserSide(null, { launch: launchBrowser });
  });
  after(async () => {
    await side?.close();
  });

  it('brings the page back once in a new browser, and the second time shows the runtime box and ends with 0', { timeout: 240_000 }, async () => {
    const launcher = new WindowsLauncher(side, `http://127.0.0.1:${await unusedPort()}`);
    let dismisser;
    try {
      const first = await side.nextView(1);
      assert.equal(await answered(first), true);
      await killBrowser(first);

      const second = await Promise.race([
        side.nextView(2),
        launcher.exited.then((code) => {
          throw new Error(`the launcher ended with ${code} instead of bringing the page back`);
        }),
      ]);
      assert.equal(await answered(second), true, 'the page came back and is answered');
      const record = launcher.record();
      assert.equal(record.filter((line) => line === 'browser process exits').length, 1);
      assert.equal(record.filter((line) => line.startsWith('CreateCoreWebView2EnvironmentWithOptions')).length, 2);

      // The second death within the healthy while: the box, answered with OK, then status 0.
      dismisser = spawn('wine', [path.join(build, 'tests/webview2_standin/standin_dismiss_box.exe')], {
        env: { ...process.env, WINEDEBUG: '-all' },
        stdio: 'ignore',
      });
      const dismissed = new Promise((resolve) => dismisser.on('exit', (code) => resolve(code)));
      await killBrowser(second);
      assert.equal(await endsWithin(launcher, PATIENCE.timeout), 0, launcher.describeEnd());
      assert.equal(await dismissed, 0, 'the box was up');
      assert.equal(side.views.length, 2, 'no third browser');
    } finally {
      dismisser?.kill();
      await launcher.stop();
      for (const view of side.views) await view.browser?.close().catch(() => {});
    }
  });
});
