// The manual client code panel: colours by the control digit, Aplica/Elimina,
// and the code kept by the driver (not by the page).
'use strict';

const assert = require('node:assert/strict');
const { consoleState, consoleTest, sampleReceipt, screenshot, waitFor } = require('./harness');

const WHITE = 'rgb(255, 255, 255)';
const GREEN = 'rgb(210, 255, 166)';
const RED = 'rgb(254, 186, 188)';

// Text typed, colour expected, and whether "Aplica" is offered.
const CASES = [
  ['', WHITE, false],
  ['1854', RED, false],                 // too short
  ['18547290', GREEN, true],            // control (sum*10)%11 = 10, counted as 0
  ['18547291', RED, false],             // wrong control digit
  ['RO 1854 7290', GREEN, true],        // only the digits count
  ['ro18547290', GREEN, true],
  ['1234567897', GREEN, true],          // ten digits, control 7
  ['1234567890', RED, false],           // same digits, wrong control
  ['12345678970', RED, false],          // eleven digits
  ['14', RED, false],
  ['00000', GREEN, true],               // five digits, all zero: control 0
];

async function cifLook(page) {
  return page.evaluate(() => {
    const edit = document.getElementById('cif-edit');
    const button = document.getElementById('cif-button');
    return {
      colour: getComputedStyle(edit).backgroundColor,
      disabled: edit.disabled,
      value: edit.value,
      button: button.hidden || getComputedStyle(button).display === 'none' ? null : button.textContent,
    };
  });
}

consoleTest('manual client code: colours, Aplica and Elimina', { settings: { PermiteCifManual: 1 } },
  async ({ page }) => {
    const edit = page.locator('#cif-edit');
    await page.waitForSelector('#cif-panel:visible', { timeout: 60000 });

    for (const [text, colour, offered] of CASES) {
      await edit.fill(text);
      const look = await cifLook(page);
      assert.equal(look.colour, colour, JSON.stringify(text));
      assert.equal(look.button, offered ? 'Aplica' : null, JSON.stringify(text));
    }
    await edit.fill('14');
    await screenshot(page, 'cif-invalid');
    await edit.fill('RO18547290');
    await screenshot(page, 'cif-valid');

    await page.locator('#cif-button').click();
    let look = await cifLook(page);
    assert.deepEqual(look, { colour: GREEN, disabled: true, value: 'RO18547290', button: 'Elimina' });
    await waitFor('the pending code in the driver', async () => (await consoleState(page)).pending_cif === 'RO18547290');

    // The code lives in the driver: a new page shows it pending.
    await page.reload();
    await page.waitForFunction(() => document.getElementById('cif-edit').disabled);
    look = await cifLook(page);
    assert.deepEqual(look, { colour: GREEN, disabled: true, value: 'RO18547290', button: 'Elimina' });
    await screenshot(page, 'cif-applied');

    await page.locator('#cif-button').click();
    look = await cifLook(page);
    assert.deepEqual(look, { colour: WHITE, disabled: false, value: '', button: null });
    await waitFor('the code cleared in the driver', async () => (await consoleState(page)).pending_cif === '');
    // And it stays cleared once the next state has been drawn.
    await page.waitForTimeout(1000);
    assert.deepEqual(await cifLook(page), { colour: WHITE, disabled: false, value: '', button: null });

    // Unticking "Permite setare manuala ..." hides the panel and drops a pending code.
    await edit.fill('18547290');
    await page.locator('#cif-button').click();
    await waitFor('the pending code in the driver', async () => (await consoleState(page)).pending_cif === '18547290');
    await page.locator('#toggle-functions').click();
    await page.getByRole('tab', { name: 'Setari CIF pe BON' }).click();
    const allow = page.getByLabel('Permite setare manuala CIF client pe urmatorul bon fiscal');
    assert.equal(await allow.isChecked(), true);
    await allow.uncheck();
    await page.waitForSelector('#cif-panel', { state: 'hidden' });
    await waitFor('the code dropped with the setting', async () => {
      const state = await consoleState(page);
      return state.pending_cif === '' && state.settings.PermiteCifManual === false;
    });
  });

consoleTest('the pending code goes on the next receipt, then the panel is free again',
  { settings: { PermiteCifManual: 1 } }, async ({ page, sim, tarvo }) => {
    await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
    await page.locator('#start-driver').click();
    await page.locator('#journal .line', { hasText: 'Initializare cu succes, scanare pornita' }).waitFor({ timeout: 60000 });
    await page.locator('#cif-edit').fill('RO18547290');
    await page.locator('#cif-button').click();
    await waitFor('the pending code in the driver', async () => (await consoleState(page)).pending_cif === 'RO18547290');

    tarvo.dropReceipt('client.bon', sampleReceipt());
    await page.locator('#journal .line', { hasText: 'Trimis cu success' }).waitFor({ timeout: 60000 });
    const fiscal = (await sim.documents()).filter((document) => document.kind === 'fiscal');
    assert.equal(fiscal.length, 1);
    assert.ok(fiscal[0].lines.some((line) => /CIF CLIENT: (RO)?18547290/.test(line)), fiscal[0].lines.join('\n'));
    // Used once: the driver forgets it and the edit is ready for the next client.
    await page.waitForFunction(() => !document.getElementById('cif-edit').disabled, null, { timeout: 30000 });
    assert.deepEqual(await cifLook(page), { colour: WHITE, disabled: false, value: '', button: null });
    assert.equal((await consoleState(page)).pending_cif, '');
  });
