// Everything about available updates that the page draws: the updates button with its
// count, the updates dialog, and the banner with its order of precedence.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openLauncher } from '../support/harness.mjs';
import { app, installed, job, launcherRelease, state } from '../support/states.mjs';

function readUpdatesButton(launcher) {
  return launcher.page.evaluate(() => {
    const open = document.getElementById('openUpdates');
    const badge = document.getElementById('updateCount');
    return {
      disabled: open.disabled,
      hasUpdates: open.classList.contains('has-updates'),
      label: open.getAttribute('aria-label'),
      tooltip: open.getAttribute('title'),
      badge: badge.hidden ? null : badge.textContent,
    };
  });
}

const buttonsOf = (node) =>
  [...node.querySelectorAll('button')].map((b) => [b.textContent, b.className, b.disabled ? 'disabled' : 'enabled']);

function readUpdateList(launcher) {
  return launcher.page.evaluate((buttonsSource) => {
    const buttons = new Function('return ' + buttonsSource)();
    return [...document.getElementById('updatesList').children].map((child) => {
      if (child.classList.contains('update-entry')) {
        return {
          key: child.dataset.key,
          heading: child.querySelector('h3').textContent,
          versions: child.querySelector('.versions').textContent,
          reason: child.querySelector('.reason')?.textContent ?? null,
          buttons: buttons(child),
        };
      }
      return child.tagName === 'DIV' ? { buttons: buttons(child) } : [child.className, child.textContent];
    });
  }, buttonsOf.toString());
}

function readBanner(launcher) {
  return launcher.page.evaluate((buttonsSource) => {
    const buttons = new Function('return ' + buttonsSource)();
    const banner = document.getElementById('banner');
    if (banner.hidden) {
      return null;
    }
    return {
      className: banner.className,
      text: banner.querySelector('.banner-text')?.textContent ?? null,
      heading: banner.querySelector('.update-list > strong')?.textContent ?? null,
      rows: [...banner.querySelectorAll('.update-item')].map((row) => [
        row.dataset.key,
        ...[...row.children].map((part) => part.className + ':' + part.textContent),
      ]),
      buttons: buttons(banner),
    };
  }, buttonsOf.toString());
}

const notesButton = ['更新内容を表示', 'ghost', 'enabled'];

describe('updates button and dialog', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('counts the updatable apps and the launcher update', async () => {
    const cases = [
      {
        name: 'nothing to update',
        state: state({ apps: [installed('ovidra'), app('pellin')] }),
        shown: { disabled: false, hasUpdates: false, label: '更新', tooltip: '更新を表示', badge: null },
      },
      {
        name: 'two apps and the launcher',
        state: state({
          apps: [installed('ovidra', { update: true }), installed('pellin', { update: true }), app('mirelo', { updateAvailable: true })],
          launcherUpdate: launcherRelease('0.2.0'),
        }),
        shown: { disabled: false, hasUpdates: true, label: '更新（3件）', tooltip: '更新が3件あります', badge: '3' },
      },
      {
        name: 'only the launcher',
        state: state({ launcherUpdate: launcherRelease('0.2.0') }),
        shown: { disabled: false, hasUpdates: true, label: '更新（1件）', tooltip: '更新が1件あります', badge: '1' },
      },
    ];
    const launcher = await openLauncher(browser, { state: null });
    try {
      assert.equal((await readUpdatesButton(launcher)).disabled, true);
      for (const c of cases) {
        await launcher.show(c.state);
        assert.deepEqual(await readUpdatesButton(launcher), c.shown, c.name);
      }
      await launcher.show(state({ refreshing: true }));
      assert.equal(await launcher.page.locator('#refreshUpdates').isDisabled(), true);
      await launcher.show(state());
      assert.equal(await launcher.page.locator('#refreshUpdates').isDisabled(), false);
    } finally {
      await launcher.close();
    }
  });

  it('lists warnings, the error, the launcher and each update in that order', async () => {
    const apps = [
      installed('ovidra', { update: true, running: true }),
      installed('pellin', { update: true, canInstall: false, reason: '署名を確認できません' }),
      installed('mirelo', { update: true, canInstall: false }),
      installed('corvantis', { update: true }),
      installed('sketch'),
    ];
    const rich = state({
      apps,
      error: 'カタログを取得できません',
      updateWarnings: ['Corvantisの更新情報を確認できませんでした'],
      launcherUpdate: launcherRelease('0.2.0'),
    });
    const launcher = await openLauncher(browser, { state: rich });
    const { page } = launcher;
    const update = (label, disabled) => [label, 'primary', disabled ? 'disabled' : 'enabled'];
    const expected = (busy) => [
      ['reason', 'Corvantisの更新情報を確認できませんでした'],
      ['error', 'カタログを取得できません'],
      { key: 'launcher', heading: 'Lumivox Launcher', versions: 'v0.1.22 → v0.2.0', reason: null, buttons: [notesButton, update('更新して再起動', busy)] },
      { key: 'ovidra', heading: 'Lumivox Ovidra', versions: 'v2.3.9 → v2.4.0', reason: '起動中です。終了を確認して更新できます。', buttons: [notesButton, update('v2.4.0 に更新', busy)] },
      { key: 'pellin', heading: 'Lumivox Pellin', versions: 'v1.8.1 → v1.8.2', reason: '署名を確認できません', buttons: [notesButton, update('v1.8.2 に更新', true)] },
      { key: 'mirelo', heading: 'Lumivox Mirelo', versions: 'v0.9.4 → v0.9.5', reason: '現在は更新できません', buttons: [notesButton, update('v0.9.5 に更新', true)] },
      { key: 'corvantis', heading: 'Corvantis Desktop', versions: 'v3.2.0 → v3.2.1', reason: null, buttons: [notesButton, update('v3.2.1 に更新', busy)] },
      { buttons: [update('まとめて更新', busy)] },
    ];
    try {
      const mark = await launcher.mark();
      await page.locator('#openUpdates').click();
      assert.equal(await page.locator('#updatesDialog').evaluate((d) => d.open && d.matches(':modal')), true);
      assert.deepEqual((await launcher.callsSince(mark)).map((c) => c.name), ['launcherRefreshIfStale']);
      assert.deepEqual(await readUpdateList(launcher), expected(false));

      await launcher.show({ ...rich, job: job('sketch', 'install', 'verifying') });
      assert.deepEqual(await readUpdateList(launcher), expected(true), 'a busy job blocks every start');

      await launcher.show(rich);
      await page.locator('#updatesList [data-key="launcher"]').getByRole('button', { name: '更新内容を表示' }).click();
      assert.equal(await launcher.text('#notesTitle'), 'Lumivox Launcher v0.2.0 の更新内容');
      await page.locator('#releaseNotes').getByRole('button', { name: '閉じる' }).click();

      await page.locator('#updatesList').getByRole('button', { name: 'まとめて更新' }).click();
      assert.equal(await page.locator('#updatesDialog').evaluate((d) => d.open), false);
      assert.match(await launcher.text('#confirmText'), /^Lumivox Ovidra（v2\.3\.9 → v2\.4\.0）、Corvantis Desktop（v3\.2\.0 → v3\.2\.1）を順番に更新します。/);
      await launcher.answer('Escape');

      await page.locator('#openUpdates').click();
      await page.locator('#updatesList [data-key="launcher"]').getByRole('button', { name: '更新して再起動' }).click();
      assert.equal(await page.locator('#updatesDialog').evaluate((d) => d.open), false);
      assert.equal((await launcher.calls('launcherUpdateSelf')).length, 1);
    } finally {
      await launcher.close();
    }
  });

  it('says why the list is empty', async () => {
    const cases = [
      { state: state({ loaded: false, apps: null, checkedAt: 0 }), last: '更新情報を読み込んでいます…' },
      { state: state({ error: 'カタログを取得できません' }), last: '更新情報を取得できないアプリがあります。再確認してください。' },
      { state: state({ updateWarnings: ['署名付き更新情報を確認できません'] }), last: '更新情報を取得できないアプリがあります。再確認してください。' },
      { state: state({ apps: [installed('ovidra')] }), last: 'すべてのアプリは最新です。' },
    ];
    const launcher = await openLauncher(browser, { state: state() });
    try {
      for (const c of cases) {
        await launcher.show(c.state);
        assert.deepEqual((await readUpdateList(launcher)).at(-1), ['updates-empty', c.last]);
      }
    } finally {
      await launcher.close();
    }
  });

  it('checks again from the dialog and closes it', async () => {
    const launcher = await openLauncher(browser, { state: state() });
    const { page } = launcher;
    try {
      await page.locator('#openUpdates').click();
      const mark = await launcher.mark();
      await page.locator('#refreshUpdates').click();
      assert.deepEqual((await launcher.calls()).slice(mark).map((c) => c.name), ['launcherRefresh']);
      await launcher.advance(299);
      assert.deepEqual((await launcher.calls()).slice(mark).map((c) => c.name), ['launcherRefresh']);
      await launcher.advance(1);
      assert.deepEqual((await launcher.calls()).slice(mark).map((c) => c.name), ['launcherRefresh', 'launcherState']);
      await page.locator('#closeUpdates').click();
      assert.equal(await page.locator('#updatesDialog').evaluate((d) => d.open), false);
    } finally {
      await launcher.close();
    }
  });
});

describe('banner', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('shows the first case that applies: launcher, error, updates, nothing', async () => {
    const updates = [
      installed('ovidra', { update: true, running: true }),
      installed('pellin', { update: true, canInstall: false, reason: '署名を確認できません' }),
      installed('mirelo', { update: true, canInstall: false }),
      installed('corvantis', { update: true }),
    ];
    const rows = [
      ['ovidra', 'name:Lumivox Ovidra', 'ver-old:v2.3.9', 'arrow:→', 'ver-new:v2.4.0', 'hint:終了を確認して更新できます'],
      ['pellin', 'name:Lumivox Pellin', 'ver-old:v1.8.1', 'arrow:→', 'ver-new:v1.8.2', 'hint:署名を確認できません'],
      ['mirelo', 'name:Lumivox Mirelo', 'ver-old:v0.9.4', 'arrow:→', 'ver-new:v0.9.5', 'hint:現在は更新できません'],
      ['corvantis', 'name:Corvantis Desktop', 'ver-old:v3.2.0', 'arrow:→', 'ver-new:v3.2.1'],
    ];
    const cases = [
      {
        name: 'a launcher update hides everything else',
        state: state({ apps: updates, error: 'カタログを取得できません', launcherUpdate: launcherRelease('0.2.0') }),
        shown: {
          className: 'banner',
          text: '新しいランチャー v0.2.0 があります。',
          heading: null,
          rows: [],
          buttons: [notesButton, ['更新して再起動', 'primary', 'enabled']],
        },
      },
      {
        name: 'an error hides the updates',
        state: state({ apps: updates, error: 'カタログを取得できません' }),
        shown: { className: 'banner warn', text: 'カタログを取得できません', heading: null, rows: [], buttons: [['再試行', '', 'enabled']] },
      },
      {
        name: 'several updates, two of them ready',
        state: state({ apps: updates }),
        shown: {
          className: 'banner update',
          text: null,
          heading: '4個のアプリに更新があります',
          rows,
          buttons: [['まとめて更新', 'primary', 'enabled']],
        },
      },
      {
        name: 'one update',
        state: state({ apps: [updates[3]] }),
        shown: { className: 'banner update', text: null, heading: '更新があります', rows: [rows[3]], buttons: [['更新する', 'primary', 'enabled']] },
      },
      {
        name: 'updates that none can install',
        state: state({ apps: [updates[1], updates[2]] }),
        shown: {
          className: 'banner update',
          text: null,
          heading: '2個のアプリに更新があります',
          rows: [rows[1], rows[2]],
          buttons: [['更新する', 'primary', 'disabled']],
        },
      },
      {
        name: 'a busy job blocks the update button',
        state: state({ apps: [updates[3]], job: job('ovidra', 'install', 'closing') }),
        shown: { className: 'banner update', text: null, heading: '更新があります', rows: [rows[3]], buttons: [['更新する', 'primary', 'disabled']] },
      },
      { name: 'nothing to say', state: state({ apps: [installed('ovidra')] }), shown: null },
    ];
    const launcher = await openLauncher(browser, { state: state() });
    try {
      for (const c of cases) {
        await launcher.show(c.state);
        assert.deepEqual(await readBanner(launcher), c.shown, c.name);
      }
    } finally {
      await launcher.close();
    }
  });

  it('retries after an error and offers the launcher update', async () => {
    const launcher = await openLauncher(browser, {
      state: state({ error: 'カタログを取得できません' }),
    });
    const { page } = launcher;
    try {
      let mark = await launcher.mark();
      await page.locator('#banner').getByRole('button', { name: '再試行' }).click();
      await launcher.advance(300);
      assert.deepEqual((await launcher.calls()).slice(mark).map((c) => c.name), ['launcherRefresh', 'launcherState']);

      const release = launcherRelease('0.2.0', { release_notes: '・起動を速くしました' });
      await launcher.show(state({ launcherUpdate: release }));
      await page.locator('#banner').getByRole('button', { name: '更新内容を表示' }).click();
      assert.equal(await launcher.text('#notesTitle'), 'ランチャー v0.2.0 の更新内容');
      assert.equal(await launcher.text('#notesText'), '・起動を速くしました');
      await page.locator('#releaseNotes').getByRole('button', { name: '閉じる' }).click();

      mark = await launcher.mark();
      await page.locator('#banner').getByRole('button', { name: '更新して再起動' }).click();
      assert.deepEqual((await launcher.callsSince(mark)).map((c) => c.name), ['launcherUpdateSelf']);
    } finally {
      await launcher.close();
    }
  });

  it('keeps the launcher offer open while only a batch is waiting, unlike the dialog', async () => {
    const apps = [installed('ovidra', { update: true }), installed('pellin', { update: true })];
    const launcher = await openLauncher(browser, {
      state: state({ apps, launcherUpdate: launcherRelease('0.2.0') }),
      replies: { launcherInstall: { hold: true } },
    });
    const { page } = launcher;
    const restart = (scope) => page.locator(scope + ' button[data-key="更新して再起動"]');
    try {
      await page.locator('#openUpdates').click();
      await page.locator('#updatesList').getByRole('button', { name: 'まとめて更新' }).click();
      await launcher.answer('ok');
      // The first install has been asked for; the launcher has not answered or started a job yet.
      await launcher.advance(700);
      assert.equal(await restart('#banner').isDisabled(), false);
      assert.equal(await restart('#updatesList').isDisabled(), true);

      await launcher.show(state({ apps, launcherUpdate: launcherRelease('0.2.0'), job: job('ovidra', 'update', 'downloading') }));
      assert.equal(await restart('#banner').isDisabled(), true);
    } finally {
      await launcher.close();
    }
  });
});
