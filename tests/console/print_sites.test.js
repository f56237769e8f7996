// The sites whose web pages may print: the list in "Setari Driver" (kept in
// settings.ini across a restart, "*" shown with its warning) and the
// question the console puts for each new site, one at a time.
'use strict';

const assert = require('node:assert/strict');
const { Tarvo, consoleState, consoleTest, request, screenshot, waitFor } = require('./harness');

const TITLE = 'Site-uri care pot tipari bonuri';
const OPEN_WARNING = 'Atentie: orice site deschis pe acest calculator poate tipari bonuri fiscale.';

const question = (origin) => 'Permiteti site-ului ' + origin + ' sa tipareasca bonuri fiscale?';

async function openDriverSettings(page) {
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  await page.getByRole('button', { name: 'Setari si Rapoarte' }).click();
  await page.getByRole('tab', { name: 'Setari Driver' }).click();
  await page.getByRole('heading', { name: TITLE }).waitFor();
}

// The origins the settings tab lists, in order.
async function listed(page) {
  return page.locator('#origin-list .origin-name').allTextContents();
}

async function savedAs(tarvo, value) {
  await waitFor(`PRINTORIGINS=${value} in settings.ini`, () => (tarvo.settings().PRINTORIGINS || '') === value);
}

// Asks the print service as a page of that origin would.
function fromOrigin(tarvo, origin) {
  return request(tarvo.port, { urlPath: '/api/v1/health', headers: { Origin: origin } });
}

function assertServed(answer, origin) {
  assert.equal(answer.status, 200, answer.text);
  assert.ok(['*', origin].includes(answer.headers['access-control-allow-origin']),
    'CORS for ' + origin + ': ' + JSON.stringify(answer.headers));
}

function assertRefused(answer) {
  assert.equal(answer.status, 403, answer.text);
  assert.equal(JSON.parse(answer.text).error.code, 'ORIGIN_NOT_APPROVED');
  assert.equal(answer.headers['access-control-allow-origin'], undefined);
}

// The console's own action, sent the way the page sends it.
async function consoleAction(page, tarvo, action) {
  const token = await page.locator('meta[name="tarvo-console-token"]').getAttribute('content');
  const answer = await request(tarvo.port, {
    method: 'POST', urlPath: '/api/v1/console/action', body: JSON.stringify(action),
    headers: { 'Content-Type': 'application/json', 'X-Tarvo-Console': token },
  });
  assert.equal(answer.status, 200, answer.text);
  return JSON.parse(answer.text);
}

// The colour the page gives its warnings (the sign before a warning's title).
function pageWarningColour(page) {
  return page.evaluate(() => {
    const probe = document.createElement('div');
    probe.className = 'dialog warning offscreen';
    const heading = document.createElement('h3');
    probe.appendChild(heading);
    document.body.appendChild(probe);
    const colour = getComputedStyle(heading, '::before').color;
    probe.remove();
    return colour;
  });
}

// The question on top of the page, once it names this origin.
async function waitForQuestion(page, origin) {
  const box = page.locator('.message-box', { hasText: question(origin) });
  await box.waitFor({ timeout: 30000 });
  assert.equal(await box.locator('.text').textContent(), question(origin));
  return box;
}

consoleTest('the sites allowed to print are edited in the settings tab and kept across a restart', {},
  async (world) => {
    let { page, tarvo } = world;
    await openDriverSettings(page);
    const field = page.getByRole('textbox', { name: TITLE });
    const warning = page.locator('#origins-open-warning');
    assert.deepEqual(await listed(page), []);
    assert.equal(await warning.isVisible(), false);

    // What is not an origin is refused with the driver's reason; the text
    // stays in the field to be corrected, and nothing is stored.
    for (const typed of ['ftp://shop.example', 'http://shop.example/casa', 'shop.example', 'http://']) {
      const expected = await consoleAction(page, tarvo, { action: 'origin_add', origin: typed });
      assert.equal(expected.ok, false, typed);
      assert.ok(expected.error, typed);
      await field.fill(typed);
      await page.getByRole('button', { name: 'Adauga' }).click();
      const box = page.locator('.message-box');
      await box.waitFor();
      assert.equal(await box.locator('.text').textContent(), expected.error, typed);
      if (typed === 'ftp://shop.example') await screenshot(page, 'print-sites-refused');
      await box.getByRole('button', { name: 'OK' }).click();
      await box.waitFor({ state: 'detached' });
      assert.equal(await field.inputValue(), typed);
      assert.deepEqual(await listed(page), [], typed);
    }
    assert.equal(tarvo.settings().PRINTORIGINS || '', '');

    // Added with the button and with Enter: listed in order, saved, served.
    await field.fill('http://127.0.0.1:5123');
    await page.getByRole('button', { name: 'Adauga' }).click();
    await savedAs(tarvo, 'http://127.0.0.1:5123');
    await waitFor('the site listed', async () => (await listed(page)).length === 1);
    assert.equal(await field.inputValue(), '');
    await field.fill('https://shop.example');
    await field.press('Enter');
    await savedAs(tarvo, 'http://127.0.0.1:5123 https://shop.example');
    await waitFor('both sites listed', async () => (await listed(page)).length === 2);
    assert.deepEqual(await listed(page), ['http://127.0.0.1:5123', 'https://shop.example']);
    assert.equal(await field.inputValue(), '');
    assert.equal(await warning.isVisible(), false);
    assertServed(await fromOrigin(tarvo, 'https://shop.example'), 'https://shop.example');

    // "*" lets every site in, and the warning says so while it is listed.
    await field.fill('*');
    await page.getByRole('button', { name: 'Adauga' }).click();
    await warning.waitFor();
    assert.equal(await warning.textContent(), OPEN_WARNING);
    assert.equal(await warning.evaluate((element) => getComputedStyle(element).color), await pageWarningColour(page));
    assert.deepEqual(await listed(page), ['http://127.0.0.1:5123', 'https://shop.example', '*']);
    await savedAs(tarvo, 'http://127.0.0.1:5123 https://shop.example *');
    assert.equal((await consoleState(page)).print_origins.open_to_all, true);
    assertServed(await fromOrigin(tarvo, 'http://other.example:8000'), 'http://other.example:8000');
    await page.getByRole('button', { name: 'Adauga' }).scrollIntoViewIfNeeded();
    await screenshot(page, 'print-sites-open-to-all');

    await page.locator('#origin-list li', { hasText: '*' }).getByRole('button', { name: 'Sterge' }).click();
    await warning.waitFor({ state: 'hidden' });
    await savedAs(tarvo, 'http://127.0.0.1:5123 https://shop.example');
    // The list is drawn again from the next state the page reads.
    await waitFor('the open entry gone from the list', async () => (await listed(page)).length === 2);
    assert.deepEqual(await listed(page), ['http://127.0.0.1:5123', 'https://shop.example']);
    assert.equal((await consoleState(page)).print_origins.open_to_all, false);

    // A new run reads the list back.
    await tarvo.stop();
    world.tarvo = tarvo = await Tarvo.start(world.home, { extraPort: world.sim.link });
    await tarvo.openConsole(page);
    await openDriverSettings(page);
    assert.deepEqual(await listed(page), ['http://127.0.0.1:5123', 'https://shop.example']);
    assert.equal(await warning.isVisible(), false);
    assertServed(await fromOrigin(tarvo, 'http://127.0.0.1:5123'), 'http://127.0.0.1:5123');

    // Removing one is saved too.
    await page.locator('#origin-list li', { hasText: 'http://127.0.0.1:5123' }).getByRole('button', { name: 'Sterge' })
      .click();
    await savedAs(tarvo, 'https://shop.example');
    assert.deepEqual(await listed(page), ['https://shop.example']);
    assert.equal(tarvo.settings().PRINTORIGINS, 'https://shop.example');
  });

consoleTest('the console asks about each new site once, one question at a time', {}, async (world) => {
  let { page, tarvo } = world;
  const first = 'http://127.0.0.1:5301';
  const second = 'https://shop.example';
  const third = 'http://localhost:5302';
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });

  assertRefused(await fromOrigin(tarvo, first));
  assertRefused(await fromOrigin(tarvo, second));
  assertRefused(await fromOrigin(tarvo, first));
  // The oldest first, alone, however many polls go by.
  let box = await waitForQuestion(page, first);
  await screenshot(page, 'print-sites-question');
  await page.waitForTimeout(1000);
  assert.equal(await page.locator('.message-box').count(), 1);
  assert.deepEqual((await consoleState(page)).print_origins.asking, [first, second]);

  // "Refuza" is what Enter answers.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Refuza');
  await box.getByRole('button', { name: 'Refuza' }).click();
  box = await waitForQuestion(page, second);
  assert.equal(await page.locator('.message-box').count(), 1);
  await box.getByRole('button', { name: 'Permite' }).click();
  await box.waitFor({ state: 'detached' });
  await waitFor('the second site approved', async () => {
    const origins = (await consoleState(page)).print_origins;
    return origins.asking.length === 0 && origins.approved.includes(second);
  });
  assert.deepEqual((await consoleState(page)).print_origins, { approved: [second], asking: [], open_to_all: false });
  assertServed(await fromOrigin(tarvo, second), second);
  await openDriverSettings(page);
  await waitFor('the tab listing it', async () => (await listed(page)).includes(second));
  assert.deepEqual(await listed(page), [second]);

  // The refused site is still refused, and not asked about again in this run:
  // the next question is for the site that came after it.
  assertRefused(await fromOrigin(tarvo, first));
  assertRefused(await fromOrigin(tarvo, third));
  box = await waitForQuestion(page, third);
  assert.equal(await page.locator('.message-box').count(), 1);
  assert.deepEqual((await consoleState(page)).print_origins.asking, [third]);

  // Answered on another console page: the question leaves this one too.
  const other = await world.context.newPage();
  await other.goto(tarvo.url);
  const otherBox = await waitForQuestion(other, third);
  await otherBox.getByRole('button', { name: 'Permite' }).click();
  await box.waitFor({ state: 'detached' });
  await otherBox.waitFor({ state: 'detached' });
  assert.deepEqual((await consoleState(page)).print_origins, { approved: [second, third], asking: [], open_to_all: false });
  await waitFor('both sites listed', async () => (await listed(page)).length === 2);
  assert.deepEqual(await listed(page), [second, third]);
  await other.close();

  // Added by hand while asked: the question goes away with nothing answered.
  assertRefused(await fromOrigin(tarvo, 'http://127.0.0.1:5303'));
  box = await waitForQuestion(page, 'http://127.0.0.1:5303');
  const added = await consoleAction(page, tarvo, { action: 'origin_add', origin: 'http://127.0.0.1:5303' });
  assert.deepEqual(added, { ok: true });
  await box.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.message-box').count(), 0);
  assert.deepEqual(await listed(page), [second, third, 'http://127.0.0.1:5303']);

  // A refusal lasts until the program restarts.
  await tarvo.stop();
  world.tarvo = tarvo = await Tarvo.start(world.home, { extraPort: world.sim.link });
  await tarvo.openConsole(page);
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  assertRefused(await fromOrigin(tarvo, first));
  box = await waitForQuestion(page, first);
  await box.getByRole('button', { name: 'Refuza' }).click();
  await box.waitFor({ state: 'detached' });
  await waitFor('the question answered', async () => (await consoleState(page)).print_origins.asking.length === 0);
  assert.deepEqual((await consoleState(page)).print_origins.approved, [second, third, 'http://127.0.0.1:5303']);
});
