// The console on a till's small screen: at 1024 x 768 and at 800 x 600 every
// control of the driver page and of each tab of "Setari si Rapoarte" can be
// reached (scrolled to, it lies wholly inside the window) and is not covered by
// another element (a notification, a panel), and is big enough to touch.
'use strict';

const assert = require('node:assert/strict');
const { consoleTest, sampleReceipt, screenshot } = require('./harness');
const { layoutProblems } = require('./layout_check');

const SIZES = [{ width: 1024, height: 768 }, { width: 800, height: 600 }];
// Each tab of "Setari si Rapoarte" in turn.
async function everyTab(page, tag) {
  const problems = [];
  for (const tab of await page.getByRole('tab').allTextContents()) {
    await page.getByRole('tab', { name: tab }).click();
    problems.push(...(await layoutProblems(page)).map((p) => `${tab}: ${p}`));
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, `layout-${tag}-${tab.replace(/[^A-Za-z0-9]+/g, '-')}`);
  }
  return problems;
}

for (const size of SIZES) {
  const tag = `${size.width}x${size.height}`;
  consoleTest(`every control fits and can be touched at ${tag}`, {}, async ({ page }) => {
    await page.setViewportSize(size);
    await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
    const problems = [];
    problems.push(...(await layoutProblems(page)).map((p) => 'driver page: ' + p));
    await screenshot(page, `layout-${tag}-driver`);
    await page.getByRole('button', { name: 'Setari si Rapoarte' }).click();
    await page.waitForSelector('#functions:visible');
    problems.push(...await everyTab(page, tag));
    // The operator's dialogs over the page.
    for (const [tab, button, dialogClass, exit] of [
      ['Operatiuni Rapide', '#op-cash-in', '.cash-dialog', '.cash-exit'],
      ['Operatiuni Rapide', '#op-reports', '.reports-dialog', '.rp-exit'],
      ['Operatiuni Rapide', '#op-export-xml', '.export-dialog', '.ex-exit'],
      ['Rapoarte Email', '#mail-add', '.mail-address-dialog', '.ma-cancel'],
      ['Rapoarte Email', '#mail-server-open', '.mail-server-dialog', '.ms-cancel']]) {
      await page.getByRole('tab', { name: tab }).click();
      await page.locator(button).click();
      const dialog = page.locator(dialogClass);
      await dialog.waitFor();
      await page.waitForTimeout(500);  // its first answer from the device drawn
      problems.push(...(await layoutProblems(page, dialog)).map((p) => `${dialogClass}: ${p}`));
      await screenshot(page, `layout-${tag}-${dialogClass.slice(1)}`);
      await dialog.locator(exit).click();
      await dialog.waitFor({ state: 'detached' });
    }
    assert.deepEqual(problems, []);
  });

  // Notifications come while the operator works: a device out of paper is
  // reported on every cycle, so its notification stays while every panel is
  // gone through again.
  consoleTest(`notifications cover no control at ${tag}`, {}, async ({ page, sim, tarvo }) => {
    await page.setViewportSize(size);
    await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
    await page.locator('#start-driver').click();
    await page.locator('#journal .line', { hasText: 'Initializare cu succes, scanare pornita' }).waitFor({ timeout: 120000 });
    await sim.control({ op: 'fault', kind: 'paper_out' });
    tarvo.dropReceipt('paper.bon', sampleReceipt());
    await page.locator('.toast', { hasText: 'Lispa hartie' }).waitFor({ timeout: 60000 });
    const problems = (await layoutProblems(page)).map((p) => 'driver page: ' + p);
    await screenshot(page, `layout-${tag}-toasts-driver`);
    await page.getByRole('button', { name: 'Setari si Rapoarte' }).click();
    await page.waitForSelector('#functions:visible');
    problems.push(...await everyTab(page, `${tag}-toasts`));
    assert.ok(await page.locator('.toast').count() > 0, 'the notification was still shown at the end');
    assert.deepEqual(problems, []);
  });
}
