// Cash in and out from the console: the amount typed on the window's keypad
// or keyboard, the driver's caption for it, and what reaches the device.
'use strict';

const assert = require('node:assert/strict');
const { consoleState, screenshot, waitFor } = require('./harness');
const { closeMessage, deviceState, exchangesOf, operatorTest, showFunctions } = require('./operator_helpers');

async function drawerCash(sim) {
  return (await deviceState(sim)).cash;
}

// What the device was asked to move (the query "0" left out).
async function cashCommands(sim) {
  return (await exchangesOf(sim, 70)).filter((exchange) => exchange.data !== '0').map((exchange) => exchange.data);
}

// The confirm button's fill: its colour, and no picture drawn over it.
const fill = (button) => button.evaluate((element) => {
  const style = getComputedStyle(element);
  return style.backgroundColor + ' ' + style.backgroundImage;
});

async function confirmShows(dialog, caption, enabled) {
  const confirm = dialog.locator('.cash-confirm');
  await waitFor(`the confirm button "${caption}"`, async () =>
    (await confirm.textContent()) === caption && (await confirm.isEnabled()) === enabled);
}

async function openCash(page, button, status) {
  await page.locator(button).click();
  const dialog = page.locator('.cash-dialog');
  await dialog.waitFor();
  await dialog.locator('.cash-status', { hasText: status }).waitFor({ timeout: 30000 });
  return dialog;
}

operatorTest('a deposit typed on the keypad reaches the drawer', {}, async ({ page, sim }) => {
  await sim.control({ op: 'patch_state', patch: { cash: 12345 } });
  await showFunctions(page);
  const dialog = await openCash(page, '#op-cash-in', 'Numerar disponibil in casa: 123.45 lei');
  assert.equal(await dialog.locator('.cash-title').textContent(), 'Depunere numerar in casa');
  await confirmShows(dialog, 'Introduceti suma', false);
  const confirm = dialog.locator('.cash-confirm');
  assert.equal(await fill(confirm), 'rgb(210, 255, 166) none');

  // The keypad types into the amount; the back key takes the last character.
  for (const key of ['1', '0', '5']) await dialog.locator(`.keypad [data-key="${key}"]`).click();
  await dialog.getByRole('button', { name: 'Sterge ultima cifra' }).click();
  assert.equal(await dialog.locator('.cash-input').inputValue(), '10');
  await confirmShows(dialog, 'Depune 10 lei', true);
  assert.equal(await fill(confirm), 'rgb(210, 255, 166) none', 'green when it can be pressed too');
  await screenshot(page, 'cash-deposit');

  await confirm.click();
  await dialog.waitFor({ state: 'detached', timeout: 60000 });
  assert.equal(await page.locator('#cover').isVisible(), false);
  assert.deepEqual(await cashCommands(sim), ['10.00']);
  assert.equal(await drawerCash(sim), 12345 + 1000);
});

operatorTest('a withdrawal above the cash is refused before it is sent', {}, async ({ page, sim }) => {
  await sim.control({ op: 'patch_state', patch: { cash: 5000 } });
  await showFunctions(page);
  const dialog = await openCash(page, '#quick-cash-out', 'Numerar disponibil in casa: 50 lei');
  assert.equal(await dialog.locator('.cash-title').textContent(), 'Retragere numerar in casa');
  const confirm = dialog.locator('.cash-confirm');

  // Typed on the keyboard: a comma is a point, and two decimals are kept.
  const input = dialog.locator('.cash-input');
  await input.pressSequentially('50,019');
  assert.equal(await input.inputValue(), '50.01');
  await confirmShows(dialog, 'Valoare este prea mare', false);
  await input.press('Enter');
  await screenshot(page, 'cash-too-much');
  await page.waitForTimeout(1000);
  assert.deepEqual(await cashCommands(sim), [], 'nothing is sent for an amount above the cash');
  assert.notEqual((await consoleState(page)).cash, null, 'the window stays open');

  await dialog.getByRole('button', { name: 'Sterge suma' }).click();
  await confirmShows(dialog, 'Introduceti suma', false);
  await input.pressSequentially('50');
  await confirmShows(dialog, 'Retrage 50 lei', true);
  assert.equal(await fill(confirm), 'rgb(254, 186, 188) none');

  // The drawer emptied meanwhile: the device refuses, the window stays open for another try.
  await sim.control({ op: 'patch_state', patch: { cash: 1000 } });
  await confirm.click();
  assert.notEqual((await closeMessage(page)).trim(), '', 'the device\'s reason is shown');
  await confirmShows(dialog, 'Retrage 50 lei', true);
  assert.deepEqual(await cashCommands(sim), ['-50.00']);
  assert.equal(await drawerCash(sim), 1000);

  await dialog.getByRole('button', { name: 'Iesire' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await cashCommands(sim), ['-50.00'], 'Iesire sends nothing');
});
