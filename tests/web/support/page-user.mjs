// What a user sees of the launcher's page and the answers they give it, shared by the tests
// that drive a whole launcher through its page. A subclass sets `page` (a Playwright page) once
// the launcher's page is open.
import assert from 'node:assert/strict';

import { eventually } from './harness.mjs';

export class PageUser {
  // `patience` bounds how long a toast may take to show (see eventually).
  constructor(patience) {
    this.patience = patience;
  }

  card(id) {
    return this.page.locator(`article.card.${id}`);
  }

  async pills(id) {
    return (await this.card(id).locator('.pills').textContent()).trim();
  }

  cardButton(id, label) {
    return this.card(id).getByRole('button', { name: label, exact: true });
  }

  // Answers the open confirmation with its OK button after checking its title.
  async confirm(title) {
    const dialog = this.page.locator('#confirm');
    await dialog.waitFor({ state: 'visible' });
    assert.equal(await this.page.locator('#confirmTitle').textContent(), title);
    await this.page.locator('#confirmOk').click();
    await dialog.waitFor({ state: 'hidden' });
  }

  toastShows(text, patience = this.patience) {
    return eventually(async () => (await this.page.locator('#toast').textContent()).includes(text), patience);
  }
}
