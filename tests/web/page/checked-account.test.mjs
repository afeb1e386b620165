// The footer's check line and the account panel in the header.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openLauncher } from '../support/harness.mjs';
import { state } from '../support/states.mjs';

const ACCOUNT_POLL_MS = 15000;

function readAccount(launcher) {
  return launcher.page.evaluate(() => ({
    status: document.getElementById('corvantisAccountStatus').textContent,
    login: document.getElementById('corvantisLogin').textContent,
    logout: !document.getElementById('corvantisLogout').hidden,
  }));
}

describe('check line', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('shows the last check in local time with two-digit hours and minutes', async () => {
    // The browser runs in Tokyo (UTC+9).
    const cases = [
      { at: Date.UTC(2024, 0, 15, 0, 5), shown: '09:05' },
      { at: Date.UTC(2024, 0, 15, 12, 40), shown: '21:40' },
      { at: Date.UTC(2024, 0, 14, 15, 0, 59), shown: '00:00' },
    ];
    const launcher = await openLauncher(browser, { state: state() });
    try {
      for (const c of cases) {
        await launcher.show(state({ checkedAt: c.at / 1000 }));
        assert.equal(
          await launcher.text('#checked'),
          '最終確認 ' + c.shown + '（開いている間は30分ごとに自動で確認）',
        );
      }
      await launcher.show(state({ refreshing: true }));
      assert.equal(await launcher.text('#checked'), '更新を確認しています…');

      await launcher.show(state({ checkedAt: 0 }));
      assert.equal(await launcher.text('#checked'), '');
      assert.equal(await launcher.page.locator('#checked').boundingBox(), null);
    } finally {
      await launcher.close();
    }
  });
});

describe('account panel', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('shows each answer of the account service', async () => {
    const cases = [
      {
        name: 'connected with a user name',
        reply: { value: { connected: true, account: { user: { name: '山田 花子' } } } },
        shown: { status: '山田 花子', login: 'アカウント切り替え', logout: true },
      },
      {
        name: 'the service cannot be reached: the login button keeps its text',
        reply: { reject: 'Corvantis Desktopに接続できません' },
        shown: { status: 'Corvantis Desktopとログインを連携', login: 'アカウント切り替え', logout: false },
      },
      {
        name: 'connected without a name',
        reply: { value: { connected: true, account: { user: {} } } },
        shown: { status: 'ログイン中', login: 'アカウント切り替え', logout: true },
      },
      {
        name: 'not connected',
        reply: { value: { connected: false } },
        shown: { status: '未ログイン', login: 'Google / Discordでログイン', logout: false },
      },
      {
        name: 'a message from the companion',
        reply: { value: { connected: false, error: '', message: 'Corvantis Desktopを起動してください' } },
        shown: { status: 'Corvantis Desktopを起動してください', login: 'Google / Discordでログイン', logout: false },
      },
      {
        name: 'an error wins over the message',
        reply: { value: { connected: false, error: 'ログインの有効期限が切れました', message: '再度ログインしてください' } },
        shown: { status: 'ログインの有効期限が切れました', login: 'Google / Discordでログイン', logout: false },
      },
    ];
    const launcher = await openLauncher(browser, {
      state: state(),
      replies: { launcherAccount: { hold: true } },
    });
    try {
      assert.deepEqual(await readAccount(launcher), {
        status: '',
        login: 'Google / Discordでログイン',
        logout: false,
      });
      await launcher.release('launcherAccount', cases[0].reply);
      assert.deepEqual(await readAccount(launcher), cases[0].shown, cases[0].name);
      for (const c of cases.slice(1)) {
        await launcher.reply('launcherAccount', c.reply);
        await launcher.advance(ACCOUNT_POLL_MS);
        assert.deepEqual(await readAccount(launcher), c.shown, c.name);
      }
      assert.equal(await launcher.toast(), null, 'account answers never toast');
    } finally {
      await launcher.close();
    }
  });

  it('polls the account every 15 seconds without overlapping', async () => {
    const launcher = await openLauncher(browser, { state: state() });
    try {
      assert.equal((await launcher.calls('launcherAccount')).length, 1);
      await launcher.advance(ACCOUNT_POLL_MS - 1);
      assert.equal((await launcher.calls('launcherAccount')).length, 1);
      await launcher.advance(1);
      assert.equal((await launcher.calls('launcherAccount')).length, 2);

      await launcher.reply('launcherAccount', { hold: true });
      await launcher.advance(ACCOUNT_POLL_MS);
      await launcher.advance(ACCOUNT_POLL_MS * 3);
      assert.equal((await launcher.calls('launcherAccount')).length, 3, 'one poll in flight at a time');
      await launcher.release('launcherAccount', { value: { connected: false } });
      await launcher.reply('launcherAccount', null);
      await launcher.advance(ACCOUNT_POLL_MS);
      assert.equal((await launcher.calls('launcherAccount')).length, 4);
    } finally {
      await launcher.close();
    }
  });

  it('starts the login and the logout in the companion and then asks again', async () => {
    const launcher = await openLauncher(browser, {
      state: state(),
      replies: {
        launcherAccount: { value: { connected: true, account: { user: { name: '山田 花子' } } } },
        launcherAccountLogin: { hold: true },
      },
    });
    const { page } = launcher;
    const login = page.locator('#corvantisLogin');
    const logout = page.locator('#corvantisLogout');
    try {
      let mark = await launcher.mark();
      await login.click();
      assert.equal(await login.isDisabled(), true, 'disabled while the login starts');
      await launcher.release('launcherAccountLogin', { value: null });
      assert.deepEqual(
        (await launcher.callsSince(mark)).map((c) => c.name),
        ['launcherAccountLogin', 'launcherAccount'],
      );
      assert.equal(await login.isDisabled(), false);

      await launcher.reply('launcherAccountLogin', { reject: 'ログインを開始できませんでした' });
      await login.click();
      assert.deepEqual(await launcher.toast(), { text: 'ログインを開始できませんでした', error: true });
      assert.equal(await login.isDisabled(), false);

      mark = await launcher.mark();
      await launcher.reply('launcherAccountLogout', {
        value: { connected: false, warning: 'ブラウザのログイン情報は残っています' },
      });
      await launcher.reply('launcherAccount', { value: { connected: false } });
      await logout.click();
      assert.deepEqual(
        (await launcher.callsSince(mark)).map((c) => c.name),
        ['launcherAccountLogout', 'launcherAccount'],
      );
      assert.deepEqual(await launcher.toast(), { text: 'ブラウザのログイン情報は残っています', error: true });
      assert.deepEqual(await readAccount(launcher), {
        status: '未ログイン',
        login: 'Google / Discordでログイン',
        logout: false,
      });
    } finally {
      await launcher.close();
    }
  });
});
