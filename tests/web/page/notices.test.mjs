// Notices of new updates: updates already there when the page opens only draw attention to
// the taskbar button; each newly published version is announced once with a toast.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openLauncher } from '../support/harness.mjs';
import { app, installed, launcherRelease, state } from '../support/states.mjs';

const attentions = async (launcher) => (await launcher.calls('launcherAttention')).length;

describe('new-update notices', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  it('draws attention without a toast for the updates found on the first loaded state', async () => {
    const withUpdates = state({ apps: [installed('ovidra', { update: true }), app('pellin')] });
    const launcher = await openLauncher(browser, {
      state: state({ loaded: false, apps: null, refreshing: true, checkedAt: 0 }),
    });
    try {
      await launcher.advance(2100);
      assert.equal(await attentions(launcher), 0, 'a state that is not loaded is not the first state');
      await launcher.show(withUpdates);
      assert.equal(await attentions(launcher), 1);
      assert.equal(await launcher.toast(), null);
      await launcher.advance(7000);
      assert.equal(await attentions(launcher), 1, 'the same updates are never news again');
      assert.equal(await launcher.toast(), null);
    } finally {
      await launcher.close();
    }
  });

  it('stays quiet when the first state has no updates', async () => {
    const launcher = await openLauncher(browser, { state: state({ apps: [installed('ovidra')] }) });
    try {
      await launcher.advance(1400);
      assert.equal(await attentions(launcher), 0);
      assert.equal(await launcher.toast(), null);
    } finally {
      await launcher.close();
    }
  });

  it('announces each newly published version once', async () => {
    const ovidra = (latest) => installed('ovidra', { version: '2.3.9', latest, updateAvailable: true });
    const pellin = (latest) => installed('pellin', { version: '1.8.1', latest, updateAvailable: true });
    const launcher = await openLauncher(browser, { state: state({ apps: [ovidra('2.4.0'), installed('pellin')] }) });
    const steps = [
      {
        name: 'a new version of an app that already had an update',
        state: state({ apps: [ovidra('2.5.0'), installed('pellin')] }),
        toast: 'Lumivox Ovidra v2.5.0 の更新が見つかりました',
      },
      { name: 'the same again', state: state({ apps: [ovidra('2.5.0'), installed('pellin')] }), toast: null },
      { name: 'back to a version already seen', state: state({ apps: [ovidra('2.4.0'), installed('pellin')] }), toast: null },
      {
        name: 'two apps at once, with the launcher, which is not named',
        state: state({ apps: [ovidra('2.6.0'), pellin('1.9.0')], launcherUpdate: launcherRelease('0.2.0') }),
        toast: 'Lumivox Ovidra v2.6.0、Lumivox Pellin v1.9.0 の更新が見つかりました',
      },
      {
        name: 'only the launcher',
        state: state({ apps: [ovidra('2.6.0'), pellin('1.9.0')], launcherUpdate: launcherRelease('0.3.0') }),
        toast: 'ランチャー v0.3.0 の更新が見つかりました',
      },
    ];
    try {
      assert.equal(await attentions(launcher), 1);
      let expectedAttentions = 1;
      for (const step of steps) {
        await launcher.advance(7000); // lets any earlier toast run out
        await launcher.show(step.state);
        const shown = await launcher.toast();
        if (step.toast === null) {
          assert.equal(shown, null, step.name);
        } else {
          assert.deepEqual(shown, { text: step.toast, error: false }, step.name);
          expectedAttentions += 1;
        }
        assert.equal(await attentions(launcher), expectedAttentions, step.name);
      }
    } finally {
      await launcher.close();
    }
  });

  it('ignores a launcher that cannot draw attention', async () => {
    const launcher = await openLauncher(browser, {
      state: state({ apps: [installed('ovidra', { update: true })] }),
      replies: { launcherAttention: { reject: 'flash failed' } },
    });
    try {
      assert.equal(await attentions(launcher), 1);
      assert.equal(await launcher.toast(), null);
      await launcher.show(state({ apps: [installed('ovidra', { update: true }), installed('pellin', { update: true })] }));
      assert.deepEqual(await launcher.toast(), { text: 'Lumivox Pellin v1.8.2 の更新が見つかりました', error: false });
    } finally {
      await launcher.close();
    }
  });
});
