// The job panel: how each phase of a job looks, its two buttons, and what happens once when
// a job first shows a finished phase.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openLauncher } from '../support/harness.mjs';
import { app, installed, job, state } from '../support/states.mjs';

function readJob(launcher) {
  return launcher.page.evaluate(() => {
    const panel = document.getElementById('job');
    const bar = document.getElementById('jobProgress');
    let progress = null;
    if (!bar.hidden) {
      progress = bar.hasAttribute('value') ? Number(bar.value.toFixed(2)) : 'indeterminate';
    }
    return {
      shown: !panel.hidden,
      className: panel.className,
      title: document.getElementById('jobTitle').textContent,
      message: document.getElementById('jobMessage').textContent,
      progress,
      cancel: !document.getElementById('jobCancel').hidden,
      close: !document.getElementById('jobClose').hidden,
    };
  });
}

describe('job panel', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('draws every phase with its class, progress, figures and buttons', async () => {
    const apps = [installed('ovidra'), app('pellin')];
    const busy = { className: 'job', cancel: false, close: false };
    const cases = [
      {
        job: job('pellin', 'install', 'downloading', { received: 12_345_678, total: 45_600_000 }),
        shown: {
          className: 'job',
          title: 'Lumivox Pellin — インストール',
          message: 'ダウンロードしています 12.3 / 45.6 MB',
          progress: 27.07,
          cancel: true,
          close: false,
        },
      },
      {
        job: job('pellin', 'install', 'downloading', { received: 49_960_000, total: 50_000_000 }),
        shown: { message: 'ダウンロードしています 50.0 / 50.0 MB', progress: 99.92 },
      },
      {
        job: job('pellin', 'install', 'downloading', { received: 0, total: 0 }),
        shown: { message: 'ダウンロードしています', progress: null, cancel: true, close: false },
      },
      {
        job: job('pellin', 'install', 'downloading', { received: 3_000_000, total: -1 }),
        shown: { message: 'ダウンロードしています', progress: null, cancel: true },
      },
      {
        job: job('pellin', 'install', 'downloading', { received: 60_000_000, total: 50_000_000 }),
        shown: { progress: 100 },
      },
      ...['verifying', 'closing', 'installing'].map((phase) => ({
        job: job('ovidra', 'update', phase, { received: 50_000_000, total: 50_000_000 }),
        shown: { ...busy, title: 'Lumivox Ovidra — 更新', message: job('', '', phase).message, progress: 'indeterminate' },
      })),
      {
        job: job('ovidra', 'uninstall', 'uninstalling'),
        shown: { ...busy, title: 'Lumivox Ovidra — アンインストール', progress: 'indeterminate' },
      },
      {
        job: job('ovidra', 'uninstall', 'done', { message: 'Lumivox Ovidraをアンインストールしました' }),
        shown: { className: 'job done', message: 'Lumivox Ovidraをアンインストールしました', progress: null, cancel: false, close: true },
      },
      {
        job: job('ovidra', 'update', 'failed', { received: 1_000_000, total: 2_000_000, message: 'ダウンロードが途中で止まりました' }),
        shown: { className: 'job failed', message: 'ダウンロードが途中で止まりました', progress: null, cancel: false, close: true },
      },
      {
        job: job('ovidra', 'update', 'cancelled', { received: 1_000_000, total: 2_000_000 }),
        shown: { className: 'job failed', message: '中止しました', progress: null, cancel: false, close: true },
      },
      {
        job: job('launcher', 'launcher', 'downloading', { received: 1_000_000, total: 8_000_000, message: 'ランチャーの更新をダウンロードしています' }),
        shown: { title: 'ランチャーの更新', message: 'ランチャーの更新をダウンロードしています 1.0 / 8.0 MB', progress: 12.5 },
      },
      {
        job: job('sketch', 'install', 'verifying'),
        shown: { title: 'インストール' },
      },
      {
        job: job('ovidra', 'repair', 'verifying'),
        shown: { title: 'Lumivox Ovidra — ' },
      },
    ];
    const launcher = await openLauncher(browser, { state: state({ apps }) });
    try {
      assert.equal((await readJob(launcher)).shown, false);
      for (const c of cases) {
        await launcher.show(state({ apps, job: c.job }));
        const drawn = await readJob(launcher);
        const label = c.job.appId + ' ' + c.job.action + ' ' + c.job.phase;
        assert.equal(drawn.shown, true, label);
        for (const [key, value] of Object.entries(c.shown)) {
          assert.deepEqual(drawn[key], value, label + ': ' + key);
        }
      }
      await launcher.show(state({ apps, job: null }));
      assert.equal((await readJob(launcher)).shown, false);
    } finally {
      await launcher.close();
    }
  });

  it('cancels a download and dismisses a finished job through the launcher', async () => {
    const apps = [app('pellin')];
    const launcher = await openLauncher(browser, {
      state: state({ apps, job: job('pellin', 'install', 'downloading', { received: 10, total: 100 }) }),
    });
    const { page } = launcher;
    try {
      let mark = await launcher.mark();
      await page.locator('#jobCancel').click();
      assert.deepEqual((await launcher.callsSince(mark)).map((c) => c.name), ['launcherCancelJob']);

      await launcher.show(state({ apps, job: job('pellin', 'install', 'cancelled') }));
      mark = await launcher.mark();
      await launcher.setState(state({ apps, job: null }));
      await page.locator('#jobClose').click();
      // Dismissed, then polled at once: the panel is gone without waiting for the timer.
      assert.deepEqual(
        (await launcher.calls()).slice(mark).map((c) => c.name),
        ['launcherDismissJob', 'launcherState'],
      );
      assert.equal((await readJob(launcher)).shown, false);
    } finally {
      await launcher.close();
    }
  });

  it('reacts once to a finished phase, however many polls show it', async () => {
    const apps = [installed('ovidra'), app('pellin'), app('mirelo')];
    const launcher = await openLauncher(browser, { state: state({ apps }) });
    const refreshes = async () => (await launcher.calls('launcherRefresh')).length;
    try {
      await launcher.show(state({ apps, job: job('pellin', 'install', 'installing') }));
      const done = job('pellin', 'install', 'done', { message: 'Lumivox Pellin v1.8.2 をインストールしました' });
      await launcher.show(state({ apps, job: done }));
      assert.deepEqual(await launcher.toast(), { text: done.message, error: false });
      assert.equal(await refreshes(), 1, 'the catalog is fetched again after a finished job');
      await launcher.advance(3500);
      assert.equal(await launcher.toast(), null);
      await launcher.show(state({ apps, job: done }));
      await launcher.show(state({ apps, job: done }));
      assert.equal(await launcher.toast(), null);
      assert.equal(await refreshes(), 1);

      const failed = job('mirelo', 'install', 'failed', { message: 'ファイルが壊れています' });
      await launcher.show(state({ apps, job: failed }));
      assert.deepEqual(await launcher.toast(), { text: 'ファイルが壊れています', error: true });
      await launcher.advance(7000);
      await launcher.show(state({ apps, job: failed }));
      assert.equal(await launcher.toast(), null);
      assert.equal(await refreshes(), 1, 'only a job that is done refreshes');

      await launcher.show(state({ apps, job: job('mirelo', 'install', 'downloading') }));
      await launcher.show(state({ apps, job: job('mirelo', 'install', 'cancelled') }));
      assert.equal(await launcher.toast(), null, 'a cancel the user asked for needs no toast');
    } finally {
      await launcher.close();
    }
  });
});
