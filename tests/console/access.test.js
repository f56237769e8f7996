// The console is the operator's. Any local account reaches its port, so a
// browser that has not opened the link of `tarvo console` (the token of
// console.link) sees only how to open the console: no token, no script, no
// state. The link gives the browser a session and leads to the plain address,
// where the console works as usual; a new run of Tarvo ends that session.
'use strict';

const assert = require('node:assert/strict');
const { Tarvo, consoleState, consoleTest, openBrowser, screenshot, waitFor } = require('./harness');

// What a page of the console's address shows a browser without a session.
async function assertDoor(page, tarvo, what) {
  await page.locator('#console-door').waitFor({ timeout: 30000 });
  const html = await page.content();
  assert.ok(!html.includes(tarvo.token), what + ': the door carries the token');
  assert.equal(await page.locator('script').count(), 0, what + ': the door runs a script');
  assert.equal(await page.locator('meta[name="tarvo-console-token"]').count(), 0, what);
  const command = await page.locator('#open-command').textContent();
  assert.ok(command.endsWith(' console --home ' + tarvo.home), what + ': ' + command);
  const state = await page.evaluate(async () => (await fetch('/api/v1/console/state?since=0')).status);
  assert.equal(state, 403, what + ': the state is served without a session');
}

consoleTest('a browser without the link sees only the way in; the link opens the console', {},
  async ({ root, page, tarvo }, t) => {
    // The operator's page (opened through the link by the harness) works.
    await page.waitForSelector('#conn-0:visible', { timeout: 60000 });

    // Another account's browser: a profile of its own, without the link.
    const outsider = await openBrowser(t, root);
    try {
      const other = await outsider.context.newPage();
      await other.goto(tarvo.url);
      await assertDoor(other, tarvo, 'a fresh browser');
      await screenshot(other, 'console-door');
      for (const address of [tarvo.url + 'index.html', tarvo.url + '?token=' + '0'.repeat(tarvo.token.length),
        tarvo.url + '?token=']) {
        await other.goto(address);
        assert.equal(other.url(), address, 'a wrong link goes nowhere else');
        await assertDoor(other, tarvo, address);
      }
      assert.deepEqual(await outsider.context.cookies(), [], 'a wrong link gave a cookie');

      // The link: a session cookie no script can read, and the plain address.
      await tarvo.openConsole(other);
      const cookies = await outsider.context.cookies();
      assert.equal(cookies.length, 1, JSON.stringify(cookies));
      const [cookie] = cookies;
      assert.equal(cookie.name, 'tarvo_console_' + tarvo.port);
      assert.notEqual(cookie.value, tarvo.token);
      assert.equal(cookie.httpOnly, true);
      assert.equal(cookie.sameSite, 'Strict');
      assert.equal(cookie.path, '/');
      assert.equal(cookie.expires, -1, 'a session cookie ends with the browser');
      assert.equal(await other.evaluate(() => document.cookie), '');

      // The console itself, which acts for the operator.
      await other.waitForSelector('#conn-0:visible', { timeout: 60000 });
      assert.equal(await other.locator('meta[name="tarvo-console-token"]').getAttribute('content'), tarvo.token);
      await other.getByRole('button', { name: 'Setari si Rapoarte' }).click();
      await other.getByRole('tab', { name: 'Setari Driver' }).click();
      await other.getByLabel('Valorile citite sunt multiplu de 100', { exact: true }).check();
      await waitFor('the setting saved', () => tarvo.settings().DIVIDEVALUESBY100 === '1');
      assert.equal((await consoleState(other)).settings.DivideValuesBy100, true);
      // A reload needs no link again.
      await other.reload();
      await other.waitForSelector('#conn-0:visible', { timeout: 60000 });
      assert.equal(other.url(), tarvo.url);
    } finally {
      // Before the world's folder, which holds its profile, is removed.
      await outsider.context.close();
    }
  });

consoleTest('a new run of Tarvo ends the sessions of the last one', {}, async (world) => {
  const { page } = world;
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  const port = world.tarvo.port;
  await world.tarvo.stop();
  world.tarvo = await Tarvo.start(world.home, { extraPort: world.sim.link, port });
  // The open page finds its session gone and shows the way in.
  await assertDoor(page, world.tarvo, 'the page of the last run');
  await world.tarvo.openConsole(page);
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
});
