// The layout at the window sizes people use, checked by geometry, with a screenshot of each
// for people to look at (written to LUMIVOX_SCREENSHOTS, build/screenshots by default).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openLauncher, screenshotDir } from '../support/harness.mjs';
import { richState } from '../support/states.mjs';

function measure(page) {
  return page.evaluate(() => {
    const box = (selector) => {
      const node = document.querySelector(selector);
      const rect = node.getBoundingClientRect();
      const shown = getComputedStyle(node).display !== 'none';
      return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, width: rect.width, height: rect.height, shown };
    };
    const cards = [...document.querySelectorAll('#apps > .card')].map((c) => c.getBoundingClientRect());
    return {
      viewport: { width: innerWidth, height: innerHeight },
      columns: getComputedStyle(document.getElementById('apps')).gridTemplateColumns.split(' ').length,
      cardLefts: [...new Set(cards.map((c) => Math.round(c.left)))].length,
      cardHeights: [...new Set(cards.map((c) => Math.round(c.height)))],
      sidebar: box('.sidebar'),
      brand: box('.brand'),
      nav: box('nav'),
      navLabel: box('.nav-label'),
      sidebarBottom: box('.sidebar-bottom'),
      workspace: box('.workspace'),
      eyebrow: box('.top .eyebrow'),
      icon: box('#apps .icon'),
      job: box('#job'),
      jobText: box('.job-text'),
      jobProgress: box('#jobProgress'),
    };
  });
}

const near = (actual, expected, label) => assert.ok(Math.abs(actual - expected) <= 1, `${label}: ${actual} is not ${expected}`);

const sizes = [
  {
    width: 1500,
    height: 900,
    check(m) {
      assert.equal(m.columns, 3);
      assert.equal(m.cardLefts, 3);
      sidebarOnTheLeft(m);
      jobBesideSidebar(m, 205 + 24, 24);
      assert.equal(m.icon.width, 48);
      progressBesideText(m);
    },
  },
  {
    width: 1296,
    height: 912,
    check(m) {
      assert.equal(m.columns, 2);
      assert.equal(m.cardLefts, 2);
      sidebarOnTheLeft(m);
      jobBesideSidebar(m, 205 + 24, 24);
      assert.equal(m.icon.width, 48);
      progressBesideText(m);
      assert.ok(m.jobProgress.width >= 100 && m.jobProgress.width <= 180, 'progress bar of 100 to 180 px');
    },
  },
  {
    width: 1000,
    height: 800,
    check(m) {
      assert.equal(m.columns, 2);
      sidebarOnTheLeft(m);
      assert.equal(m.icon.width, 40, 'smaller tiles');
      assert.ok(m.jobProgress.top >= m.jobText.bottom, 'the progress bar gets a row of its own');
      near(m.jobProgress.left, m.jobText.left, 'progress bar starts under the text');
    },
  },
  {
    width: 880,
    height: 700,
    check(m) {
      assert.equal(m.columns, 1);
      sidebarAcrossTheTop(m);
      assert.equal(m.eyebrow.shown, true);
      jobBesideSidebar(m, 24, 24);
    },
  },
  {
    width: 600,
    height: 800,
    check(m) {
      assert.equal(m.columns, 1);
      sidebarAcrossTheTop(m);
      assert.ok(m.nav.top >= m.brand.bottom, 'the bar stacks its brand over its navigation');
      assert.equal(m.eyebrow.shown, false, 'the header drops its eyebrow');
      jobBesideSidebar(m, 12, 12);
      near(m.viewport.width - m.job.right, 12, 'job panel right margin');
    },
  },
];

function sidebarOnTheLeft(m) {
  assert.deepEqual([m.sidebar.left, m.sidebar.top, m.sidebar.width, m.sidebar.height], [0, 0, 205, m.viewport.height]);
  near(m.workspace.left, 205, 'workspace starts after the sidebar');
  assert.equal(m.navLabel.shown && m.sidebarBottom.shown, true);
}

function sidebarAcrossTheTop(m) {
  assert.deepEqual([m.sidebar.left, m.sidebar.top, m.sidebar.width], [0, 0, m.viewport.width]);
  assert.ok(m.sidebar.height < 200, 'a bar, not a column');
  near(m.workspace.left, 0, 'workspace spans the width');
  assert.ok(m.workspace.top >= m.sidebar.bottom, 'workspace below the bar');
  assert.equal(m.navLabel.shown || m.sidebarBottom.shown, false, 'no navigation label, no sidebar footer');
}

function jobBesideSidebar(m, left, bottom) {
  near(m.job.left, left, 'job panel left edge');
  near(m.viewport.height - m.job.bottom, bottom, 'job panel bottom margin');
}

function progressBesideText(m) {
  assert.ok(m.jobProgress.left >= m.jobText.right, 'progress bar in the same row, after the text');
  assert.ok(m.jobProgress.top < m.jobText.bottom);
}

describe('layout', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  for (const size of sizes) {
    it(`lays out a busy state at ${size.width} × ${size.height}`, async () => {
      const launcher = await openLauncher(browser, {
        state: richState(),
        viewport: { width: size.width, height: size.height },
      });
      try {
        const m = await measure(launcher.page);
        size.check(m);
        assert.equal(m.cardHeights.length, 1, 'rows of equal height');
        await launcher.page.screenshot({
          path: path.join(screenshotDir(), `launcher-${size.width}x${size.height}.png`),
        });
      } finally {
        await launcher.close();
      }
    });
  }
});
