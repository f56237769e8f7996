// The connection panel on a first run, and finding the device with Auto Detect.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { consoleState, consoleTest, screenshot, waitFor } = require('./harness');

const visible = (page, selector) => page.locator(selector).isVisible();

consoleTest('first run asks for the connection to be set up', { withPortSetting: false }, async ({ page, tarvo }) => {
  await page.waitForSelector('#conn-1:visible');
  assert.equal(await page.locator('#conn-1 .banner').textContent(), 'Initializare conexiune cu casa de marcat');
  for (const state of ['#conn-0', '#conn-2', '#conn-3']) assert.equal(await visible(page, state), false, state);
  // Editing the connection: the settings group is shown, the driver page is not.
  assert.equal(await visible(page, '#connection-group'), true);
  assert.equal(await visible(page, '#driver-page'), false);
  assert.equal(await visible(page, '#save-connection'), false, 'no port chosen yet: nothing to save');
  assert.equal(await page.locator('#port-list').inputValue(), '');
  assert.equal(await page.locator('#title').textContent(), 'Tarvo Daisy - driver imprimanta fiscala');
  const version = execFileSync(process.env.TARVO, ['version'], { encoding: 'utf8' }).trim();
  assert.equal((await page.locator('#local-version').textContent()).trim(), 'Versiune Tarvo: ' + version);
  assert.equal(await page.locator('#tray-start').isEnabled(), true);
  assert.equal(await page.locator('#tray-stop').isEnabled(), false);
  await screenshot(page, 'first-run');

  await page.locator('#conn-1 .help-button').click();
  const help = page.locator('.help-dialog');
  await help.waitFor();
  assert.equal(await help.locator('h3').textContent(), 'Info - Setare Imprimanta Fiscala in Mod CONEXIUNE PC');
  assert.equal(await visible(page, '#cover'), true);
  await screenshot(page, 'help-dialog');
  await help.getByRole('button', { name: 'Inchide Informatie' }).click();
  await help.waitFor({ state: 'detached' });
  assert.equal(await visible(page, '#cover'), false);

  // The first run writes no port: the settings file still says none is set.
  const state = await consoleState(page);
  assert.equal(state.configured_port, '');
  assert.equal(state.connection_panel, 1);
  assert.ok(!fs.readFileSync(path.join(tarvo.home, 'settings.ini'), 'utf8').includes('ttyFISCAL'));
});

consoleTest('Auto Detect finds the simulator and saves its port', { withPortSetting: false }, async ({ page, sim, tarvo }) => {
  await page.waitForSelector('#conn-1:visible');
  // The device stays busy for a while (it sends SYN meanwhile), so the
  // search is still running when the dialog is first drawn.
  await sim.control({ op: 'fault', kind: 'syn_storm', ms: 2500 });
  await page.locator('#group-auto-detect').click();
  const dialog = page.locator('.auto-detect-dialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h3').textContent(), 'Auto Detect Imprimanta Fiscala');
  assert.deepEqual(await dialog.locator('th').allTextContents(), ['Port Com', 'Stare']);
  const simRow = dialog.locator('tbody tr', { hasText: sim.link });
  await simRow.waitFor();
  // The row is drawn as waiting first; the search reports itself on the next poll.
  const simStatus = simRow.locator('td').nth(1);
  await waitFor('the simulator row to show its search', async () =>
    (await simStatus.textContent()) === 'Se verifica...', { timeout: 2000, interval: 20 });
  assert.equal(await dialog.locator('.ad-stop-retry').textContent(), 'Stop');
  await screenshot(page, 'auto-detect-searching');

  // Found: the dialog closes, the port is stored and the device identified.
  await dialog.waitFor({ state: 'detached', timeout: 60000 });
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  await page.waitForFunction(() => document.getElementById('device-serial').textContent === 'DY448120');
  assert.equal(await page.locator('#conn-0 .banner').textContent(), 'Conexiune cu casa este activa');
  assert.equal(await page.locator('#device-cif').textContent(), '18547290');
  assert.match(await page.locator('#device-header').textContent(), /CIF: RO18547290/);
  assert.equal(await visible(page, '#driver-page'), true, 'editing ends with the save');
  assert.equal(await visible(page, '#connection-group'), false);
  assert.equal(await page.locator('#edit-connection').textContent(), 'Editare Conexiune \n' + sim.link);
  const statusLines = await page.locator('#status-list li').allTextContents();
  assert.ok(statusLines.includes('Printarea permisa'), JSON.stringify(statusLines));
  await screenshot(page, 'connected');

  const state = await consoleState(page);
  assert.equal(state.configured_port, sim.link);
  assert.equal(state.connection_editing, false);
  await waitFor('the port in settings.ini', () =>
    fs.readFileSync(path.join(tarvo.home, 'settings.ini'), 'utf8').includes('SERIALCOMPORT=' + sim.link));
});

consoleTest('a lost device shows the error panel; a search without a find can be retried and left',
  {}, async ({ page, sim }) => {
    await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
    // The adapter is unplugged for the rest of the test.
    await sim.control({ op: 'fault', kind: 'disconnect', ms: 600000 });
    await page.waitForSelector('#conn-2:visible', { timeout: 30000 });
    assert.deepEqual(await page.locator('#conn-2 p').allTextContents(), [
      '1. Asigurati-va ca ati pornit casa',
      '2.  Pe ecranul casei apare urmatorul simbol',
      '3.  Reverificati cablul de conexiune ',
      '4. Daca s-a schimbat pozitia cablului in PC rulati o cautare automata',
    ]);
    assert.equal(await page.locator('#conn-2 .banner').textContent(), 'Comunicarea cu casa de marcat nu se poate realiza');
    await screenshot(page, 'connection-error');

    await page.locator('#error-auto-detect').click();
    const dialog = page.locator('.auto-detect-dialog');
    await dialog.waitFor();
    const retry = dialog.locator('.ad-stop-retry');
    await waitFor('the pass to end', async () => (await retry.textContent()) === 'Reincearca', { timeout: 60000 });
    assert.equal(await retry.isEnabled(), true);
    assert.equal(await dialog.locator('.ad-progress').isVisible(), false, 'the progress bar hides at the end of a pass');
    assert.equal(await dialog.locator('tr.found').count(), 0);
    assert.equal(await dialog.locator('tbody tr', { hasText: sim.link }).count(), 0, 'an unplugged port is not listed');
    await screenshot(page, 'auto-detect-nothing-found');

    await dialog.getByRole('button', { name: 'Iesire' }).click();
    await dialog.waitFor({ state: 'detached' });
    const state = await consoleState(page);
    assert.equal(state.auto_detect, null);
    assert.equal(state.configured_port, sim.link, 'leaving the search keeps the configured port');
    assert.equal(await page.locator('#cover').isVisible(), false);
  });
