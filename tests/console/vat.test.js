// The "Cote TVA" tab: the device's rates (special values by name), a value
// the page refuses, a change the device takes, and one it refuses until the
// day has its Z report.
'use strict';

const assert = require('node:assert/strict');
const { screenshot, waitFor } = require('./harness');
const { closeMessage, deviceState, exchangesOf, operatorTest, showFunctions } = require('./operator_helpers');

const REFUSED_SUFFIX = ' Asigurati-va ca ati listat raportul Z inainte de schimbare.';

const box = (page, letter) => page.getByLabel(letter, { exact: true });

async function boxes(page) {
  return Promise.all(['A', 'B', 'C', 'D'].map((letter) => box(page, letter).inputValue()));
}

async function waitForBoxes(page, values) {
  await waitFor('the rates ' + values.join(' '), async () => JSON.stringify(await boxes(page)) === JSON.stringify(values),
    { timeout: 60000 });
}

async function button1(page, caption, enabled = true) {
  const button = page.locator('#vat-button1');
  await waitFor(`button "${caption}"`, async () =>
    (await button.textContent()) === caption && (await button.isEnabled()) === enabled);
  return button;
}

async function deviceRates(sim) {
  return (await deviceState(sim)).vat_rates;
}

async function changesSent(sim) {
  return (await exchangesOf(sim, 96)).map((exchange) => exchange.data);
}

operatorTest('rates shown by name, a wrong value stays in the page, a change is applied and read back', {}, async ({ page, sim }) => {
  await sim.control({ op: 'set_vat', rates: ['19.00', '100.00', '100.01', '100.02'] });
  await showFunctions(page);
  await page.getByRole('tab', { name: 'Cote TVA' }).click();
  await waitForBoxes(page, ['19.00', 'Scutita', 'Non Taxabila', 'Inactiva']);
  await button1(page, 'Modifica');
  assert.equal(await box(page, 'A').isEditable(), false, 'read-only until Modifica');
  await screenshot(page, 'vat-shown');

  await (await button1(page, 'Modifica')).click();
  await button1(page, 'Aplica');
  assert.equal(await box(page, 'A').isEditable(), true);
  await box(page, 'A').fill('21');
  await box(page, 'C').fill('100,01');
  await page.locator('#vat-button1').click();
  assert.equal(await closeMessage(page), 'Valoare incorecta');
  await waitFor('the refused box focused', () => page.evaluate(() => document.activeElement && document.activeElement.id === 'vat-2'));
  assert.deepEqual(await changesSent(sim), [], 'a refused value sends nothing');
  await screenshot(page, 'vat-refused-value');

  // Still typing: the box keeps the text, and a rate with a percent sign is sent as typed.
  await box(page, 'C').fill('9%');
  await page.locator('#vat-button1').click();
  await waitForBoxes(page, ['21.00', '0.00', '9.00', 'Inactiva']);
  await button1(page, 'Modifica');
  assert.deepEqual(await changesSent(sim), [',21,0.00,9,100.02']);
  assert.deepEqual(await deviceRates(sim), [2100, 0, 900, 10002]);
});

operatorTest('a failed read retries on the next visit; a refused change keeps what was typed', {}, async ({ page, sim }) => {
  await showFunctions(page);
  // The port is gone while the tab is first shown.
  await sim.control({ op: 'fault', kind: 'disconnect', ms: 3000 });
  await page.getByRole('tab', { name: 'Cote TVA' }).click();
  assert.notEqual((await closeMessage(page)).trim(), '');
  await waitForBoxes(page, ['-', '-', '-', '-']);
  await button1(page, 'Modifica', false);
  await page.waitForTimeout(3500);
  await page.getByRole('tab', { name: 'Operatiuni Rapide' }).click();
  await page.getByRole('tab', { name: 'Cote TVA' }).click();
  await waitForBoxes(page, ['19.00', '9.00', '5.00', 'Inactiva']);

  // The day has a receipt: the device wants its Z report before new rates.
  await sim.control({ op: 'patch_state', patch: { day: { fiscal_receipts: 1 } } });
  await (await button1(page, 'Modifica')).click();
  await button1(page, 'Aplica');
  await box(page, 'A').fill('20');
  await page.locator('#vat-button1').click();
  const refusal = await closeMessage(page);
  assert.ok(refusal.endsWith(REFUSED_SUFFIX), refusal);
  assert.notEqual(refusal.slice(0, -REFUSED_SUFFIX.length).trim(), '', 'the device\'s reason comes first');
  await button1(page, 'Aplica');
  assert.deepEqual(await boxes(page), ['20', '9.00', '5.00', 'Inactiva']);
  assert.equal((await deviceRates(sim))[0], 1900);
  await screenshot(page, 'vat-refused-by-device');

  // After the Z the same change goes through.
  await page.getByRole('tab', { name: 'Operatiuni Rapide' }).click();
  await page.locator('#op-report-z').click();
  await waitFor('the Z report stored', async () =>
    (await deviceState(sim)).fiscal_memory.length === 1, { timeout: 60000 });
  await page.getByRole('tab', { name: 'Cote TVA' }).click();
  assert.equal(await box(page, 'A').inputValue(), '20', 'the typed value waited on the other tab');
  await page.locator('#vat-button1').click();
  await waitForBoxes(page, ['20.00', '9.00', '5.00', 'Inactiva']);
  assert.equal((await deviceRates(sim))[0], 2000);
});
