// The resident driver from the console: start, a receipt through the scan
// folder, stop; and a device that runs out of paper.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Tarvo, consoleState, consoleTest, sampleReceipt, screenshot, waitFor } = require('./harness');

const visible = (page, selector) => page.locator(selector).isVisible();

async function startDriver(page) {
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  await page.locator('#start-driver').click();
  await page.waitForSelector('#stop-driver:visible', { timeout: 60000 });
  assert.equal(await visible(page, '#start-driver'), false);
  assert.equal(await page.locator('#tray-start').isEnabled(), false);
  assert.equal(await page.locator('#tray-stop').isEnabled(), true);
  assert.equal(await page.locator('#edit-connection').isEnabled(), false);
  assert.equal(await page.locator('#scan-folder').isEnabled(), false);
}

// The journal line whose text matches, with the colour it is drawn in.
async function journalLine(page, pattern, timeout = 60000) {
  const line = page.locator('#journal .line', { hasText: pattern }).last();
  await line.waitFor({ timeout });
  return line.evaluate((element) => ({
    prefix: element.querySelector('.prefix').textContent,
    prefixColour: getComputedStyle(element.querySelector('.prefix')).color,
    text: element.lastElementChild.textContent,
    colour: getComputedStyle(element.lastElementChild).color,
  }));
}

consoleTest('a receipt dropped while the driver runs is printed and journalled', {}, async ({ page, sim, tarvo }) => {
  await startDriver(page);
  await journalLine(page, 'Initializare cu succes, scanare pornita');
  await screenshot(page, 'driver-started');

  tarvo.dropReceipt('console.bon', sampleReceipt());
  const sent = await journalLine(page, 'Trimis cu success');
  assert.equal(sent.colour, 'rgb(0, 128, 0)', 'success lines are green');
  assert.equal(sent.prefixColour, 'rgb(151, 57, 57)');
  assert.match(sent.prefix, /^\[\d\d:\d\d:\d\d\] \(.*\) $/);
  await waitFor('the receipt filed in BonOK', () => fs.existsSync(path.join(tarvo.scanFolder, 'BonOK', 'console.bon')));
  const fiscal = (await sim.documents()).filter((document) => document.kind === 'fiscal');
  assert.equal(fiscal.length, 1);
  assert.ok(fiscal[0].lines.some((line) => line.toUpperCase().includes('PAINE ALBA')), fiscal[0].lines.join('\n'));
  // The journal follows its newest line.
  const scrolled = await page.locator('#journal').evaluate((j) => j.scrollHeight - j.clientHeight - j.scrollTop);
  assert.ok(scrolled <= 1, 'journal scrolled to its end');
  await screenshot(page, 'receipt-printed');

  // "Stop Scanare" from the tray menu stops it like "Stop Driver".
  await page.locator('#tray-stop').click();
  await page.waitForSelector('#start-driver:visible', { timeout: 60000 });
  assert.equal(await visible(page, '#stop-driver'), false);
  assert.equal(await page.locator('#start-driver').textContent(), 'Start Driver Rezident');
  assert.equal(await page.locator('#edit-connection').isEnabled(), true);
  assert.equal((await consoleState(page)).driver_started, false);

  // Stopped means stopped: a file dropped now stays where it is.
  tarvo.dropReceipt('later.bon', sampleReceipt());
  await new Promise((resolve) => setTimeout(resolve, 2000));
  assert.ok(fs.existsSync(path.join(tarvo.scanFolder, 'later.bon')));
  assert.equal((await sim.documents()).filter((document) => document.kind === 'fiscal').length, 1);
  await screenshot(page, 'driver-stopped');
});

// The first start on a device prints a Z report and reprograms it: the page
// says so before the operator starts the driver, and no longer once a start
// has loaded the device, in this run or the next.
consoleTest('the first-run warning stands beside the start until a start has loaded the device', {}, async (world) => {
  const { page } = world;
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  const warning = page.locator('#first-run-warning');
  await warning.waitFor();
  assert.match(await warning.textContent(), /raport Z .*unitatile 1-10 si departamentele 1-50 si 99/);
  await screenshot(page, 'first-run-warning');

  await startDriver(page);
  await journalLine(page, 'Initializare cu succes, scanare pornita');
  await warning.waitFor({ state: 'hidden' });

  const home = world.tarvo.home;
  await world.tarvo.stop();
  world.tarvo = await Tarvo.start(home, { extraPort: world.sim.link });
  await world.tarvo.openConsole(page);
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  assert.equal((await consoleState(page)).first_run_warning, '');
  assert.equal(await warning.isVisible(), false);
});

consoleTest('paper out shows in the journal and as a notification', {}, async ({ page, sim, tarvo }) => {
  await startDriver(page);
  await journalLine(page, 'Initializare cu succes, scanare pornita');
  await sim.control({ op: 'fault', kind: 'paper_out' });
  tarvo.dropReceipt('paper.bon', sampleReceipt());

  const error = await journalLine(page, 'Lispa hartie');
  assert.equal(error.colour, 'rgb(255, 0, 0)', 'errors are red');
  const toast = page.locator('.toast', { hasText: 'Lispa hartie' }).first();
  await toast.waitFor();
  assert.equal(await toast.locator('.toast-title').textContent(), 'Printare Oprita');
  assert.match(await toast.getAttribute('class'), /\berror\b/, 'level 3 notifications are red');
  // Reported on every cycle, shown once.
  await page.waitForTimeout(2500);
  assert.equal(await page.locator('.toast', { hasText: 'Lispa hartie' }).count(), 1);
  await screenshot(page, 'paper-out');

  // Nothing was printed, and the file waits for the paper.
  assert.equal((await sim.documents()).filter((document) => document.kind === 'fiscal').length, 0);
  assert.ok(fs.existsSync(path.join(tarvo.scanFolder, 'paper.bon')));

  await sim.control({ op: 'fault', kind: 'paper_back' });
  await journalLine(page, 'Trimis cu success');
  await waitFor('the receipt filed in BonOK', () => fs.existsSync(path.join(tarvo.scanFolder, 'BonOK', 'paper.bon')));
});

consoleTest('Iesire Tarvo asks while the driver runs, then the program ends', {}, async ({ page, tarvo }) => {
  await startDriver(page);
  const exit = page.getByRole('button', { name: 'Iesire Tarvo' });
  await exit.click();
  let question = page.locator('.message-box');
  await question.waitFor();
  assert.equal(await question.locator('h3').textContent(), 'Sunteti sigur ca doriti sa inchideti Tarvo?');
  assert.equal(await question.locator('.text').textContent(),
    'Iesire din aplicatia Tarvo va duce la oprirea printarii de bonuri fiscale');
  await screenshot(page, 'exit-question');
  await question.getByRole('button', { name: 'Nu' }).click();
  await page.waitForTimeout(1000);
  assert.equal(tarvo.process.exitCode, null, 'still running after "Nu"');
  assert.equal((await consoleState(page)).driver_started, true);

  await exit.click();
  question = page.locator('.message-box');
  await question.getByRole('button', { name: 'Da' }).click();
  await waitFor('tarvo to end', () => tarvo.process.exitCode !== null, { timeout: 60000 });
  assert.equal(tarvo.process.exitCode, 0, tarvo.log());
  await page.waitForSelector('#ended:visible', { timeout: 30000 });
  assert.equal(await page.locator('#ended h2').textContent(), 'Tarvo s-a inchis');
  await screenshot(page, 'ended');
});

// "Alegeti folderul de scanat": the driver lists the folders, the page picks
// one, and the driver started next scans it.
consoleTest('the scan folder is chosen from the folders the driver lists', {}, async ({ page, tarvo, home }) => {
  fs.mkdirSync(path.join(home, 'Bonuri'), { recursive: true });
  fs.mkdirSync(path.join(home, 'Casa 2', 'Bonuri vechi'), { recursive: true });
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  await page.getByRole('button', { name: 'Alegeti folderul de scanat' }).click();
  const chooser = page.locator('.scan-folder-dialog');
  await chooser.waitFor();
  assert.equal(await chooser.locator('h3').textContent(), 'Alegeti folderul de scanat');
  const typed = chooser.getByLabel('Folder', { exact: true });
  const list = chooser.getByLabel('Foldere');
  assert.equal(await typed.inputValue(), path.join(home, 'Bonuri'));
  const options = async () => list.locator('option').evaluateAll((all) => all.map((o) => o.value));
  assert.deepEqual(await options(), [path.join(home, 'Bonuri'), home]);

  // Up to the home folder, then into "Casa 2".
  await list.selectOption(home);
  await waitFor('the home folder listed', async () => (await options()).includes(path.join(home, 'Casa 2')));
  assert.equal(await typed.inputValue(), home);
  await list.selectOption(path.join(home, 'Casa 2'));
  await waitFor('Casa 2 listed', async () => (await options()).includes(path.join(home, 'Casa 2', 'Bonuri vechi')));
  assert.equal(await typed.inputValue(), path.join(home, 'Casa 2'));
  await screenshot(page, 'scan-folder-chooser');
  await chooser.getByRole('button', { name: 'OK' }).click();
  await chooser.waitFor({ state: 'detached' });
  await waitFor('the edit showing the choice',
    async () => (await page.locator('#scan-folder').inputValue()) === path.join(home, 'Casa 2'));

  await startDriver(page);
  assert.equal(await page.getByRole('button', { name: 'Alegeti folderul de scanat' }).isEnabled(), false);
  assert.equal(tarvo.settings().SCANFOLDER, path.join(home, 'Casa 2'));
  await waitFor('the folders of the scan folder', () => fs.existsSync(path.join(home, 'Casa 2', 'BonOK')));
});
