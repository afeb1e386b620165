// A launcher's exit status in these tests is its Windows exit code, as a Windows parent sees it,
// not the status of its `wine` process. Here the launcher's host process lingers in its exit
// handlers after the launcher has ended (a preloaded library sleeps in them, as a loaded machine
// can make them), so Wine's server ends it with SIGKILL; the status is still the launcher's 0.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from '../support/harness.mjs';
import { startBrowserSide } from './browser-side.mjs';
import { build, endsWithin, slowHostExit, unusedPort, WindowsLauncher } from './product.mjs';

describe('the Windows product’s exit code', { timeout: 180_000 }, () => {
  let side;
  before(async () => {
    side = await startBrowserSide(null, { launch: launchBrowser });
  });
  after(async () => {
    await side?.close();
  });

  it('is the launcher’s own when Wine kills its host process at the end of its exit', { timeout: 120_000 }, async () => {
    assert.ok(fs.existsSync(slowHostExit), `${slowHostExit} is built`);
    // A refused call script ends in the runtime box, answered with OK, and status 0.
    const launcher = new WindowsLauncher(side, `http://127.0.0.1:${await unusedPort()}`, {
      scenario: 'refuse-script',
      preload: slowHostExit,
    });
    const dismisser = spawn('wine', [path.join(build, 'tests/webview2_standin/standin_dismiss_box.exe')], {
      env: { ...process.env, WINEDEBUG: '-all' },
      stdio: 'ignore',
    });
    try {
      assert.equal(await endsWithin(launcher, 60_000), 0, launcher.describeEnd());
      assert.equal(launcher.unixStatus, 'SIGKILL', 'Wine ended the lingering host process');
    } finally {
      dismisser.kill();
      await launcher.stop();
    }
  });
});
