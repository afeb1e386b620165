// The document before the script has drawn any state, and the rules the skeleton itself
// carries: what is hidden at load, that hidden beats component display rules, and that the
// content security policy keeps the page off the network.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';

import { eventually, launchBrowser, openLauncher } from '../support/harness.mjs';

describe('page skeleton', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('shows the loading skeleton until the first state arrives', async () => {
    const launcher = await openLauncher(browser, { state: null });
    const { page } = launcher;
    try {
      assert.equal(await page.title(), 'Lumivox Launcher');
      assert.equal(await page.locator('html').getAttribute('lang'), 'ja');
      assert.deepEqual(await page.locator('#apps > *').allTextContents(), [
        'アプリの一覧を読み込んでいます…',
      ]);
      assert.equal(await page.locator('#apps > p').getAttribute('class'), 'empty');
      assert.equal(await page.locator('#openUpdates').isDisabled(), true);
      for (const id of ['banner', 'updateWarnings', 'job', 'corvantisLogout', 'updateCount', 'toast']) {
        assert.equal(await launcher.isVisible('#' + id), false, id + ' must not be shown');
      }
      // The empty check line takes no room in the footer.
      assert.equal(await page.locator('#checked').boundingBox(), null);
      // The logo is an inline image that the policy allows: it decodes at its full size.
      const logo = await page.locator('img.logo').evaluate((img) => ({
        width: img.naturalWidth,
        shown: img.getBoundingClientRect().width,
      }));
      assert.deepEqual(logo, { width: 256, shown: 34 });
      // Polls keep going while the launcher has not answered, and change nothing.
      await launcher.advance(2100);
      assert.equal((await launcher.calls('launcherState')).length, 4);
      assert.equal(await page.locator('#openUpdates').isDisabled(), true);
    } finally {
      await launcher.close();
    }
  });

  it('keeps elements with the hidden attribute invisible whatever their class displays', async () => {
    const launcher = await openLauncher(browser, { state: null });
    try {
      const displays = await launcher.page.evaluate(() =>
        ['banner', 'job', 'updateCount'].map((id) => {
          const node = document.getElementById(id);
          const hidden = getComputedStyle(node).display;
          node.hidden = false;
          const shown = getComputedStyle(node).display;
          node.hidden = true;
          return [id, hidden, shown];
        }),
      );
      for (const [id, hidden, shown] of displays) {
        assert.equal(hidden, 'none', id);
        assert.notEqual(shown, 'none', id + ' has a display mode of its own');
      }
    } finally {
      await launcher.close();
    }
  });

  it('blocks every network request the document would make', async () => {
    const requests = [];
    const server = http.createServer((req, res) => {
      requests.push(req.url);
      res.end('x');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const origin = `http://127.0.0.1:${server.address().port}`;
    let launcher;
    try {
      launcher = await openLauncher(browser, { state: null });
      const fetched = await launcher.page.evaluate(async (base) => {
        window.violations = [];
        document.addEventListener('securitypolicyviolation', (e) => {
          window.violations.push(e.blockedURI);
        });
        const image = document.createElement('img');
        image.src = base + '/image.png';
        document.body.append(image);
        const script = document.createElement('script');
        script.src = base + '/script.js';
        document.body.append(script);
        return fetch(base + '/data.json').then(
          () => 'loaded',
          () => 'refused',
        );
      }, origin);
      assert.equal(fetched, 'refused');
      const violations = await eventually(() =>
        launcher.page.evaluate(() => window.violations.length === 3 && [...window.violations].sort()),
      );
      assert.deepEqual(violations, [
        origin + '/data.json',
        origin + '/image.png',
        origin + '/script.js',
      ]);
      // Give anything that slipped through time to reach the server.
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.deepEqual(requests, []);
    } finally {
      server.close();
      server.closeAllConnections();
      await launcher?.close();
    }
  });
});
