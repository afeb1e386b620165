// The app grid: its loading, loaded and error states, every card variant with its pills,
// buttons and reason line, the buttons' calls, the release notes dialog, and the keyed
// redraw that keeps a pressed button alive across a poll.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openLauncher } from '../support/harness.mjs';
import { app, installed, job, state } from '../support/states.mjs';

// A card as the user meets it: tile, title, pills, summary, the button row and the reason.
function readCard(page, id) {
  return page.locator(`#apps > article[data-key="${id}"]`).evaluate((card) => ({
    className: card.className,
    tile: card.querySelector('.icon img') ? 'image' : card.querySelector('.icon').textContent,
    title: card.querySelector('h2').textContent,
    pills: [...card.querySelectorAll('.pill')].map((p) => [p.className, p.textContent]),
    summary: card.querySelector('.summary').textContent,
    row: [...card.querySelector('.card-actions').children].map((child) =>
      child.tagName === 'BUTTON'
        ? [child.textContent, child.className, child.disabled ? 'disabled' : 'enabled']
        : [child.className],
    ),
    reason: card.querySelector('.reason')?.textContent ?? null,
    elements: card.querySelectorAll('*').length,
  }));
}

const notes = ['更新内容を表示', 'ghost', 'enabled'];

describe('app grid', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('moves from loading to the cards, or to nothing beside an error', async () => {
    const launcher = await openLauncher(browser, {
      state: state({ loaded: false, apps: null, refreshing: true, checkedAt: 0 }),
    });
    const { page } = launcher;
    try {
      assert.deepEqual(await page.locator('#apps > *').allTextContents(), [
        'アプリの一覧を読み込んでいます…',
      ]);
      assert.equal(await page.locator('#openUpdates').isDisabled(), false);

      await launcher.show(state({ loaded: false, apps: null, error: 'カタログを取得できません' }));
      assert.equal(await page.locator('#apps > *').count(), 0);
      assert.equal(await launcher.text('#banner .banner-text'), 'カタログを取得できません');

      const order = ['corvantis', 'mirelo', 'ovidra', 'pellin'];
      await launcher.show(state({ apps: order.map((id) => app(id)) }));
      const cards = await page
        .locator('#apps > article')
        .evaluateAll((all) => all.map((c) => [c.dataset.key, c.className]));
      assert.deepEqual(
        cards,
        order.map((id) => [id, 'card ' + id]),
      );

      // An empty list still draws the rest of the page.
      await launcher.show(state({ apps: [], job: job('ovidra', 'uninstall', 'done') }));
      assert.equal(await page.locator('#apps > *').count(), 0);
      assert.equal(await launcher.isVisible('#job'), true);
      assert.equal(await page.locator('#openUpdates').isDisabled(), false);
      await page.locator('#openUpdates').click();
      assert.equal(await launcher.text('#updatesList'), 'すべてのアプリは最新です。');
    } finally {
      await launcher.close();
    }
  });

  it('draws each kind of card with its pills, buttons and reason', async () => {
    const cases = [
      {
        name: 'not installed, ready to install',
        app: app('ovidra'),
        pills: [['pill', '最新版 v2.4.0']],
        row: [['インストール', 'primary', 'enabled'], notes],
        reason: null,
      },
      {
        name: 'not installed and blocked, with its reason',
        app: app('pellin', { installer_url: '', canInstall: false, reason: '現在、配布の準備中です' }),
        pills: [['pill', '最新版 v1.8.2']],
        row: [['インストール', 'primary', 'disabled'], notes],
        reason: '現在、配布の準備中です',
      },
      {
        name: 'never published',
        app: app('mirelo', { latest: '', release_notes: '', canInstall: false }),
        pills: [['pill', '未公開']],
        row: [['インストール', 'primary', 'disabled'], notes],
        reason: null,
      },
      {
        name: 'installed, with a manual',
        app: installed('ovidra', { manual_url: 'https://lumivox.example/manual#ovidra' }),
        pills: [['pill ok', 'インストール済み v2.4.0']],
        row: [
          ['起動', 'primary', 'enabled'],
          ['spacer'],
          ['アンインストール', 'ghost danger', 'enabled'],
          ['使い方', 'link', 'enabled'],
          notes,
        ],
        reason: null,
      },
      {
        name: 'installed and running',
        app: installed('pellin', { running: true }),
        pills: [
          ['pill ok', 'インストール済み v1.8.2'],
          ['pill run', '起動中'],
        ],
        row: [['起動', 'primary', 'enabled'], ['spacer'], ['アンインストール', 'ghost danger', 'disabled'], notes],
        reason: null,
      },
      {
        name: 'companion without its agent',
        app: installed('corvantis', { needsDesktop: true, running: true }),
        pills: [
          ['pill ok', 'インストール済み v3.2.1'],
          ['pill ng', 'エージェント未導入'],
          ['pill run', '起動中'],
        ],
        row: [['エージェントを追加', 'primary', 'enabled'], ['spacer'], ['アンインストール', 'ghost danger', 'disabled'], notes],
        reason: null,
      },
      {
        name: 'companion installed but blocked, no update waiting: its reason shows',
        app: installed('corvantis', { canInstall: false, reason: 'Corvantisの署名付き更新情報を取得できません' }),
        pills: [['pill ok', 'インストール済み v3.2.1']],
        row: [['起動', 'primary', 'enabled'], ['spacer'], ['アンインストール', 'ghost danger', 'enabled'], notes],
        reason: 'Corvantisの署名付き更新情報を取得できません',
      },
      {
        name: 'companion blocked with an update waiting: no reason on the card',
        app: installed('corvantis', { update: true, canInstall: false, reason: '設定を読めません' }),
        pills: [['pill ok', 'インストール済み v3.2.0']],
        row: [['起動', 'primary', 'enabled'], ['spacer'], ['アンインストール', 'ghost danger', 'enabled'], notes],
        reason: null,
      },
      {
        name: 'another installed app that cannot be installed shows no reason',
        app: installed('mirelo', { canInstall: false, reason: '現在、配布の準備中です' }),
        pills: [['pill ok', 'インストール済み v0.9.5']],
        row: [['起動', 'primary', 'enabled'], ['spacer'], ['アンインストール', 'ghost danger', 'enabled'], notes],
        reason: null,
      },
      {
        name: 'an update error wins over every other reason',
        app: installed('mirelo', {
          canInstall: false,
          reason: '更新情報を確認できません',
          updateError: '更新情報を確認できません',
        }),
        pills: [['pill ok', 'インストール済み v0.9.5']],
        row: [['起動', 'primary', 'enabled'], ['spacer'], ['アンインストール', 'ghost danger', 'enabled'], notes],
        reason: '更新情報を確認できません',
      },
    ];
    const launcher = await openLauncher(browser, { state: state() });
    try {
      for (const c of cases) {
        await launcher.show(state({ apps: [c.app] }));
        const drawn = await readCard(launcher.page, c.app.id);
        assert.deepEqual(drawn.pills, c.pills, c.name);
        assert.deepEqual(drawn.row, c.row, c.name);
        assert.equal(drawn.reason, c.reason, c.name);
        assert.equal(drawn.title, c.app.name, c.name);
        assert.equal(drawn.summary, c.app.summary, c.name);
      }
    } finally {
      await launcher.close();
    }
  });

  it('tiles an app with its image, or with the first character of its name', async () => {
    const launcher = await openLauncher(browser, {
      state: state({ apps: [app('ovidra'), app('notes', { name: '𝒩ノート' }), app('sketch', { name: 'スケッチ' })] }),
    });
    const { page } = launcher;
    try {
      const iconMap = JSON.parse(await page.locator('#appIcons').textContent());
      const image = await page
        .locator('article[data-key="ovidra"] .icon img')
        .evaluate((img) => ({ src: img.getAttribute('src'), width: img.naturalWidth }));
      assert.deepEqual(image, { src: iconMap.ovidra, width: 192 });
      assert.equal((await readCard(page, 'notes')).tile, '𝒩');
      assert.equal((await readCard(page, 'sketch')).tile, 'ス');
    } finally {
      await launcher.close();
    }
  });

  it('shows outside text as text, never as markup', async () => {
    const hostile = '<img src=x onerror="window.injected=1"><b>太字</b>';
    const launcher = await openLauncher(browser, {
      state: state({
        apps: [app('sketch', { name: hostile, summary: hostile, release_notes: hostile, reason: hostile, canInstall: false })],
      }),
    });
    const { page } = launcher;
    try {
      const drawn = await readCard(page, 'sketch');
      assert.equal(drawn.title, hostile);
      assert.equal(drawn.summary, hostile);
      assert.equal(drawn.reason, hostile);
      assert.equal(await page.locator('#apps img, #apps b').count(), 0);
      await page.locator('article[data-key="sketch"] button', { hasText: '更新内容を表示' }).click();
      assert.equal(await launcher.text('#notesText'), hostile);
      assert.equal(await page.locator('#releaseNotes img, #releaseNotes b').count(), 0);
      assert.equal(await page.evaluate(() => window.injected), undefined);
    } finally {
      await launcher.close();
    }
  });

  it('disables installs and uninstalls everywhere, and the launch of the busy app, during a job', async () => {
    const apps = [installed('ovidra'), installed('pellin'), app('mirelo'), installed('corvantis', { needsDesktop: true })];
    const launcher = await openLauncher(browser, { state: state({ apps }) });
    const enabledButtons = () =>
      launcher.page.locator('#apps button:not([disabled])').evaluateAll((all) =>
        all.map((b) => b.closest('article').dataset.key + ':' + b.textContent),
      );
    try {
      for (const phase of ['downloading', 'verifying', 'closing', 'installing', 'uninstalling']) {
        await launcher.show(state({ apps, job: job('ovidra', 'update', phase) }));
        assert.deepEqual(
          await enabledButtons(),
          ['ovidra:更新内容を表示', 'pellin:起動', 'pellin:更新内容を表示', 'mirelo:更新内容を表示', 'corvantis:更新内容を表示'],
          phase,
        );
      }
      await launcher.show(state({ apps, job: job('ovidra', 'update', 'failed') }));
      assert.ok((await enabledButtons()).includes('mirelo:インストール'));
      assert.ok((await enabledButtons()).includes('ovidra:アンインストール'));
    } finally {
      await launcher.close();
    }
  });

  it('launches an app and opens its manual through the launcher', async () => {
    const manual = 'https://lumivox.example/manual#ovidra';
    const launcher = await openLauncher(browser, { state: state({ apps: [installed('ovidra', { manual_url: manual })] }) });
    const { page } = launcher;
    const card = page.locator('article[data-key="ovidra"]');
    try {
      let mark = await launcher.mark();
      await card.getByRole('button', { name: '起動' }).click();
      assert.deepEqual(
        (await launcher.callsSince(mark)).map((c) => [c.name, c.args]),
        [['launcherLaunch', ['ovidra']]],
      );
      assert.deepEqual(await launcher.toast(), { text: 'Lumivox Ovidraを起動しました', error: false });
      await launcher.advance(3500);
      assert.equal(await launcher.toast(), null);

      await launcher.reply('launcherLaunch', { reject: 'Lumivox Ovidraを起動できませんでした' });
      await card.getByRole('button', { name: '起動' }).click();
      assert.deepEqual(await launcher.toast(), { text: 'Lumivox Ovidraを起動できませんでした', error: true });
      await launcher.advance(6999);
      assert.notEqual(await launcher.toast(), null, 'an error stays for seven seconds');
      await launcher.advance(1);
      assert.equal(await launcher.toast(), null);

      mark = await launcher.mark();
      await card.getByRole('button', { name: '使い方' }).click();
      assert.deepEqual(
        (await launcher.callsSince(mark)).map((c) => [c.name, c.args]),
        [['launcherOpen', [manual]]],
      );
    } finally {
      await launcher.close();
    }
  });

  it('shows release notes, or a note that there are none', async () => {
    const launcher = await openLauncher(browser, {
      state: state({ apps: [app('ovidra', { release_notes: '・一行目\n・二行目' }), app('pellin', { release_notes: '' })] }),
    });
    const { page } = launcher;
    try {
      await page.locator('article[data-key="ovidra"]').getByRole('button', { name: '更新内容を表示' }).click();
      const dialog = page.locator('#releaseNotes');
      assert.equal(await dialog.evaluate((d) => d.open && d.matches(':modal')), true);
      assert.equal(await launcher.text('#notesTitle'), 'Lumivox Ovidra v2.4.0 の更新内容');
      assert.equal(await launcher.text('#notesText'), '・一行目\n・二行目');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), '閉じる');
      // A poll while the dialog is open leaves it open.
      await launcher.advance(700);
      assert.equal(await dialog.evaluate((d) => d.open), true);
      await dialog.getByRole('button', { name: '閉じる' }).click();
      assert.equal(await dialog.evaluate((d) => d.open), false);

      await page.locator('article[data-key="pellin"]').getByRole('button', { name: '更新内容を表示' }).click();
      assert.equal(await launcher.text('#notesTitle'), 'Lumivox Pellin v1.8.2 の更新内容');
      assert.equal(await launcher.text('#notesText'), 'このバージョンの更新内容は登録されていません。');
    } finally {
      await launcher.close();
    }
  });

  it('leaves the document alone while the state stays the same, and draws the next change', async () => {
    const apps = [installed('ovidra'), app('pellin')];
    const launcher = await openLauncher(browser, { state: state({ apps }) });
    const { page } = launcher;
    const launch = page.locator('article[data-key="ovidra"] button[data-key="起動"]');
    try {
      // A redraw hands every button a new handler; an unchanged state keeps the drawn one.
      await launch.evaluate((b) => (window.drawnHandler = b.onclick));
      const polls = (await launcher.calls('launcherState')).length;
      await launcher.show(state({ apps }));
      await launcher.show(state({ apps }));
      assert.equal((await launcher.calls('launcherState')).length, polls + 2);
      assert.equal(await launch.evaluate((b) => b.onclick === window.drawnHandler), true);

      await launcher.show(state({ apps: [installed('ovidra', { running: true }), app('pellin')] }));
      assert.deepEqual((await readCard(page, 'ovidra')).pills.at(-1), ['pill run', '起動中']);
      assert.equal(await launch.evaluate((b) => b.onclick === window.drawnHandler), false);
      const mark = await launcher.mark();
      await launch.click();
      assert.deepEqual(
        (await launcher.callsSince(mark)).map((c) => [c.name, c.args]),
        [['launcherLaunch', ['ovidra']]],
      );
    } finally {
      await launcher.close();
    }
  });

  it('keeps the pressed button through a redraw, so the click completes', async () => {
    const launcher = await openLauncher(browser, {
      state: state({ apps: [installed('ovidra'), installed('pellin')] }),
    });
    const { page } = launcher;
    const launch = page.locator('article[data-key="ovidra"] button[data-key="起動"]');
    try {
      await launch.evaluate((b) => {
        b.dataset.probe = 'pressed';
        window.pressedButton = b;
      });
      const box = await launch.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      // Two polls with changes all around the button.
      await launcher.show(
        state({ apps: [installed('ovidra', { running: true, summary: '新しい説明' }), installed('pellin', { running: true })] }),
      );
      await launcher.show(state({ apps: [installed('ovidra', { running: true }), app('pellin')] }));
      assert.equal(await launch.evaluate((b) => b === window.pressedButton), true);
      // The redraws did happen around it.
      const around = await readCard(page, 'ovidra');
      assert.deepEqual(around.pills.at(-1), ['pill run', '起動中']);
      assert.deepEqual((await readCard(page, 'pellin')).row[0], ['インストール', 'primary', 'enabled']);
      const mark = await launcher.mark();
      await page.mouse.up();
      assert.deepEqual(
        (await launcher.callsSince(mark)).map((c) => [c.name, c.args]),
        [['launcherLaunch', ['ovidra']]],
      );
    } finally {
      await launcher.close();
    }
  });
});
