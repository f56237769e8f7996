// The window's settings: each change is saved at once, shows or hides what it
// governs, and is what a new page shows.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { consoleState, consoleTest, screenshot, waitFor } = require('./harness');

const QR_QUESTION =
  'Generarea codului QR in Tarvo este o functie suplimentara si nu inlocuieste codul QR prevazut de lege.\n\n' +
  'Codul QR prevazut de lege trebuie generat de casa de marcat, independent de aplicatia Tarvo.\n\n' +
  'Contactati furnizorul casei de marcat pentru a afla cand va fi disponibila actualizarea firmware-ului.\n\n' +
  'Ati inteles si doriti sa activati printarea QR Tarvo?';

// Box caption, tab, settings.ini key, what the box shows while ticked.
const BOXES = [
  ['Valorile citite sunt multiplu de 100', 'Setari Driver', 'DIVIDEVALUESBY100', null],
  ['Corecteaza Automat Totaluri diferente < 50bani', 'Setari Driver', 'AUTOCORRECTTOTAL', null],
  ['Sertat USB Conectat', 'Setari Driver', 'DRAWERTYPE', '#drawer-panel'],
  ['Permite setare manuala CIF client pe urmatorul bon fiscal', 'Setari CIF pe BON', 'PERMITECIFMANUAL', '#cif-panel'],
  ['Inlocuieste automat CIF pe bon trimis ca text publicitar', 'Setari CIF pe BON', 'AUTOMATICOLDCUIWITHINVOICE',
    '#marker-panel'],
];

async function savedAs(tarvo, key, value) {
  await waitFor(`${key}=${value} in settings.ini`, () => tarvo.settings()[key] === value);
}

consoleTest('window settings are saved at once and govern what is shown', {}, async ({ page, tarvo }) => {
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  assert.equal(await page.locator('#functions').isVisible(), false);
  await page.getByRole('button', { name: 'Setari si Rapoarte' }).click();
  await page.waitForSelector('#functions:visible');
  assert.equal(await page.locator('#quick-panel').isVisible(), true);

  for (const [caption, tab, key, governs] of BOXES) {
    await page.getByRole('tab', { name: tab }).click();
    const box = page.getByLabel(caption, { exact: true });
    assert.equal(await box.isChecked(), false, caption);
    if (governs) assert.equal(await page.locator(governs).isVisible(), false, caption);
    await box.check();
    await savedAs(tarvo, key, '1');
    if (governs) assert.equal(await page.locator(governs).isVisible(), true, caption);
  }
  // Unticking saves too.
  await page.getByRole('tab', { name: 'Setari Driver' }).click();
  await page.getByLabel('Valorile citite sunt multiplu de 100').uncheck();
  await savedAs(tarvo, 'DIVIDEVALUESBY100', '0');

  // Masks: "Aplica" appears with an edit and stores it.
  assert.equal(await page.locator('#masks-apply').isVisible(), false);
  await page.locator('#masks').fill('*.bon;*.csv');
  await page.locator('#masks-apply').click();
  await savedAs(tarvo, 'EXTENSIIBON', '*.bon;*.csv');
  assert.equal(await page.locator('#masks-apply').isVisible(), false);
  await page.locator('#default-unit').fill('kg');
  await savedAs(tarvo, 'DEFAULTUNIT', 'kg');

  // The drawer: its controls show while ticked; the stored port is absent.
  assert.equal(await page.locator('#drawer-port').inputValue(), 'COM1');
  await screenshot(page, 'settings-driver');
  await page.getByRole('button', { name: 'Test Sertat' }).click();
  const message = page.locator('.message-box');
  await message.waitFor();
  assert.equal(await message.locator('.text').textContent(), 'Eroare Sertar: Port inexistent');
  await message.getByRole('button', { name: 'OK' }).click();
  await page.getByRole('tab', { name: 'Operatiuni Rapide' }).click();
  assert.equal(await page.getByRole('button', { name: 'Deschide Sertar' }).isVisible(), true);

  // The marker text is kept in upper case.
  await page.getByRole('tab', { name: 'Setari CIF pe BON' }).click();
  await page.locator('#marker-text').pressSequentially('cif client:');
  assert.equal(await page.locator('#marker-text').inputValue(), 'CIF CLIENT:');
  await savedAs(tarvo, 'AUTOMATICOLDCUITEXTTOFIND', 'CIF CLIENT:');

  // Autostart: an entry in the user's autostart folder that starts the driver.
  await page.getByRole('tab', { name: 'Setari Driver' }).click();
  const entry = path.join(tarvo.configHome, 'autostart', 'tarvo.desktop');
  await page.getByLabel('Start driver in mod rezident odata cu Linux').check();
  await waitFor('the autostart entry', () => fs.existsSync(entry));
  assert.match(fs.readFileSync(entry, 'utf8'), /AUTO_START_REZIDENT/);
  await page.getByLabel('Start driver in mod rezident odata cu Linux').uncheck();
  await waitFor('the autostart entry removed', () => !fs.existsSync(entry));

  // QR printing: switching on asks first, with "Nu" preselected.
  const slider = page.locator('#qr-slider');
  assert.equal(await slider.getAttribute('title'), 'Printare QR dezactivata');
  await slider.click();
  const question = page.locator('.message-box');
  await question.waitFor();
  assert.equal(await question.locator('h3').textContent(), 'Tarvo - Activare printare QR');
  assert.equal(await question.locator('.text').textContent(), QR_QUESTION);
  await screenshot(page, 'qr-question');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Nu');
  await page.keyboard.press('Enter');
  await question.waitFor({ state: 'detached' });
  assert.equal(await slider.getAttribute('aria-checked'), 'false');
  assert.equal((await consoleState(page)).settings.PrintQr, false);
  await slider.click();
  await page.locator('.message-box').getByRole('button', { name: 'Da' }).click();
  await savedAs(tarvo, 'PRINTQR', '1');
  assert.equal(await page.locator('#qr-hint').textContent(), 'Printare QR activata');
  // Switching off needs no question.
  await slider.click();
  await savedAs(tarvo, 'PRINTQR', '0');
  assert.equal(await page.locator('.message-box').count(), 0);

  // A new page shows what the driver holds: the journal's history, but not
  // the message boxes that were answered on the old page.
  await page.reload();
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  await page.locator('#journal .line', { hasText: 'HTTP server started on' }).waitFor();
  await page.waitForTimeout(1000);
  assert.equal(await page.locator('.message-box').count(), 0);
  await page.getByRole('button', { name: 'Setari si Rapoarte' }).click();
  await page.getByRole('tab', { name: 'Setari Driver' }).click();
  assert.equal(await page.getByLabel('Corecteaza Automat Totaluri diferente < 50bani').isChecked(), true);
  assert.equal(await page.getByLabel('Valorile citite sunt multiplu de 100').isChecked(), false);
  assert.equal(await page.locator('#masks').inputValue(), '*.bon;*.csv');
  assert.equal(await page.locator('#default-unit').inputValue(), 'kg');
  assert.equal(await page.locator('#drawer-panel').isVisible(), true);
  assert.equal(await page.locator('#cif-panel').isVisible(), true);
  await page.getByRole('tab', { name: 'Setari CIF pe BON' }).click();
  assert.equal(await page.locator('#marker-text').inputValue(), 'CIF CLIENT:');
});
