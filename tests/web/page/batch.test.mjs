// The batch update: several updates behind one confirmation, started one after another as
// each install is seen "done", and stopped by the first failure.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openLauncher } from '../support/harness.mjs';
import { installed, job, state } from '../support/states.mjs';

const NEXT_ITEM_MS = 800;
const stopped = '。残りの更新は中止しました';

function readConfirm(page) {
  return page.locator('#confirm').evaluate((dialog) => ({
    open: dialog.open,
    title: dialog.querySelector('#confirmTitle').textContent,
    text: dialog.querySelector('#confirmText').textContent,
    ok: dialog.querySelector('#confirmOk').textContent,
  }));
}

async function installs(launcher) {
  return (await launcher.calls('launcherInstall')).map((c) => c.args);
}

function bannerButton(page) {
  return page.locator('#banner .banner-actions button');
}

describe('batch update', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('updates two apps behind one confirmation, the second 800 ms after the first is done', async () => {
    const apps = [installed('ovidra', { update: true, running: true }), installed('pellin', { update: true })];
    const launcher = await openLauncher(browser, { state: state({ apps }) });
    const { page } = launcher;
    try {
      assert.equal(await launcher.text('#banner .update-list > strong'), '2個のアプリに更新があります');
      assert.equal(await bannerButton(page).textContent(), 'まとめて更新');
      await bannerButton(page).click();
      assert.deepEqual(await readConfirm(page), {
        open: true,
        title: 'アプリを終了してまとめて更新しますか？',
        text:
          'Lumivox Ovidra（v2.3.9 → v2.4.0）、Lumivox Pellin（v1.8.1 → v1.8.2）を順番に更新します。起動中の場合は終了します。未保存の作業を保存してください。保存済みのファイルや設定は残ります。',
        ok: '終了してまとめて更新',
      });
      await launcher.answer('ok');
      assert.deepEqual(await installs(launcher), [['ovidra', true]]);

      const first = (phase, extra) => state({ apps, job: job('ovidra', 'update', phase, extra) });
      await launcher.show(first('downloading', { received: 1_000_000, total: 4_000_000 }));
      assert.equal(await launcher.text('#jobMessage'), 'ダウンロードしています 1.0 / 4.0 MB（このあと 1件）');
      assert.equal(await bannerButton(page).isDisabled(), true);
      await launcher.show(first('installing'));
      assert.equal(await launcher.text('#jobMessage'), 'インストールしています（数十秒かかることがあります）（このあと 1件）');

      await launcher.show(first('done', { message: 'Lumivox Ovidra を v2.4.0 に更新しました' }));
      assert.equal(await page.locator('#confirm').evaluate((d) => d.open), false, 'no second question');
      const doneAt = (await launcher.calls('launcherState')).at(-1).at;
      await launcher.advance(NEXT_ITEM_MS - 1);
      assert.deepEqual(await installs(launcher), [['ovidra', true]]);
      // The poll in between brings the same state; the job line no longer counts the one that
      // is about to start.
      assert.equal(await launcher.text('#jobMessage'), 'Lumivox Ovidra を v2.4.0 に更新しました');
      await launcher.advance(1);
      assert.deepEqual(await installs(launcher), [['ovidra', true], ['pellin', true]]);
      assert.equal((await launcher.calls('launcherInstall')).at(-1).at - doneAt, NEXT_ITEM_MS);

      const second = (phase) => state({ apps, job: job('pellin', 'update', phase) });
      await launcher.show(second('downloading'));
      assert.equal(await launcher.text('#jobMessage'), 'ダウンロードしています');
      await launcher.show(second('done'));
      await launcher.advance(5000);
      assert.equal((await launcher.calls('launcherInstall')).length, 2, 'the batch has ended');
    } finally {
      await launcher.close();
    }
  });

  it('stops the remaining updates when one fails or is cancelled', async () => {
    const apps = [
      installed('ovidra', { update: true }),
      installed('pellin', { update: true }),
      installed('mirelo', { update: true }),
    ];
    for (const phase of ['failed', 'cancelled']) {
      const launcher = await openLauncher(browser, { state: state({ apps }) });
      const { page } = launcher;
      try {
        await bannerButton(page).click();
        await launcher.answer('ok');
        await launcher.show(state({ apps, job: job('ovidra', 'update', 'downloading') }));
        assert.equal(await launcher.text('#jobMessage'), 'ダウンロードしています（このあと 2件）');
        const message = phase === 'failed' ? 'ダウンロードが途中で止まりました' : '中止しました';
        await launcher.show(state({ apps, job: job('ovidra', 'update', phase, { message }) }));
        assert.deepEqual(await launcher.toast(), { text: message + stopped, error: true }, phase);
        await launcher.advance(NEXT_ITEM_MS * 5);
        assert.equal(await launcher.text('#jobMessage'), message, phase + ': nothing queued any more');
        assert.deepEqual(await installs(launcher), [['ovidra', true]], phase);
        assert.equal(await bannerButton(page).isDisabled(), false, phase + ': a new batch can start');
      } finally {
        await launcher.close();
      }
    }
  });

  it('drops the batch when the launcher refuses to start an install', async () => {
    const apps = [installed('ovidra', { update: true }), installed('pellin', { update: true })];
    const refusal = 'ほかの処理を実行中です。終わってからもう一度お試しください';
    const launcher = await openLauncher(browser, {
      state: state({ apps }),
      replies: { launcherInstall: { reject: refusal } },
    });
    const { page } = launcher;
    try {
      await bannerButton(page).click();
      await launcher.answer('ok');
      assert.deepEqual(await launcher.toast(), { text: refusal, error: true });
      assert.equal(await bannerButton(page).isDisabled(), false, 'the queue is empty again');

      // A refusal of a later item ends the batch too.
      await launcher.reply('launcherInstall', null);
      await bannerButton(page).click();
      await launcher.answer('ok');
      await launcher.reply('launcherInstall', { reject: refusal });
      await launcher.show(state({ apps, job: job('ovidra', 'update', 'done') }));
      await launcher.advance(NEXT_ITEM_MS);
      assert.deepEqual(await installs(launcher), [['ovidra', true], ['ovidra', true], ['pellin', true]]);
      assert.deepEqual(await launcher.toast(), { text: refusal, error: true });
      await launcher.show(state({ apps, job: job('ovidra', 'update', 'done') }));
      assert.equal(await bannerButton(page).isDisabled(), false);
    } finally {
      await launcher.close();
    }
  });

  it('offers a single ready app by name and updates it through its own confirmation', async () => {
    const apps = [
      installed('ovidra', { update: true, running: true, canInstall: false, reason: '現在、配布の準備中です' }),
      installed('pellin', { update: true }),
    ];
    const launcher = await openLauncher(browser, { state: state({ apps }) });
    const { page } = launcher;
    try {
      assert.equal(await bannerButton(page).textContent(), 'Lumivox Pellinを更新');
      await bannerButton(page).click();
      const question = await readConfirm(page);
      assert.equal(question.title, 'Lumivox Pellinを終了して更新しますか？');
      assert.equal(question.ok, '終了して更新');
      await launcher.answer('ok');
      assert.deepEqual(await installs(launcher), [['pellin', true]]);
    } finally {
      await launcher.close();
    }
  });
});
