// axe-core, injected into the page, finds no serious or critical problem in the main views.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openLauncher } from '../support/harness.mjs';
import { installed, launcherRelease, richState, state } from '../support/states.mjs';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Findings where the page's fixed design wins over the checker; each is excluded by its
// rule and its elements only, and reported to the design's owners.
const acceptedFindings = [
  // The "installed" pill's colours are fixed: #2a8f70 on #e6f1ee, about 3.5:1 at 11 px.
  { rule: 'color-contrast', selector: '.pill.ok' },
  // The updates button's label is fixed as "更新（N件）" while its badge shows N; the checker
  // wants the visible N as a word of its own in the label.
  { rule: 'label-content-name-mismatch', selector: '#openUpdates' },
];

// Serious and critical findings, each as "rule: element".
async function seriousFindings(launcher) {
  const { page } = launcher;
  await page.evaluate(axeSource);
  const run = page.evaluate(async (accepted) => {
    const results = await window.axe.run(document, { resultTypes: ['violations'] });
    const findings = [];
    for (const violation of results.violations) {
      for (const node of violation.nodes) {
        const impact = node.impact || violation.impact;
        if (impact !== 'serious' && impact !== 'critical') {
          continue;
        }
        const element = document.querySelector(node.target.join(' '));
        const excused = accepted.some((a) => a.rule === violation.id && element && element.matches(a.selector));
        if (!excused) {
          findings.push(violation.id + ': ' + node.target.join(' ') + ' — ' + node.failureSummary);
        }
      }
    }
    return findings;
  }, acceptedFindings);
  // axe schedules its work with timers, and the page's clock only moves when told to.
  let finished = false;
  run.then(
    () => (finished = true),
    () => (finished = true),
  );
  while (!finished) {
    await page.clock.runFor(100);
  }
  return run;
}

describe('accessibility', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  const views = [
    { name: 'the skeleton before the first state', state: null },
    { name: 'a busy state with updates, a running app and a warning', state: richState() },
    {
      name: 'an error with a launcher update and a signed-in account',
      state: state({ error: 'カタログを取得できません', launcherUpdate: launcherRelease('0.2.0') }),
      replies: { launcherAccount: { value: { connected: true, account: { user: { name: '山田 花子' } } } } },
    },
    {
      name: 'the updates dialog',
      state: state({ apps: [installed('ovidra', { update: true }), installed('pellin', { update: true })] }),
      open: (page) => page.locator('#openUpdates').click(),
    },
    {
      name: 'an install confirmation',
      state: state(),
      open: (page) => page.locator('article[data-key="ovidra"]').getByRole('button', { name: 'インストール' }).click(),
    },
    {
      name: 'the release notes',
      state: state(),
      open: (page) => page.locator('article[data-key="pellin"]').getByRole('button', { name: '更新内容を表示' }).click(),
    },
  ];

  for (const view of views) {
    it(`has no serious or critical finding in ${view.name}`, async () => {
      const launcher = await openLauncher(browser, { state: view.state, replies: view.replies });
      try {
        await launcher.advance(700);
        if (view.open) {
          await view.open(launcher.page);
        }
        assert.deepEqual(await seriousFindings(launcher), []);
      } finally {
        await launcher.close();
      }
    });
  }
});
