// What the operator-function tests (reports, cash, VAT) share: the functions
// area, message boxes, and a test wrapper that closes the browser before the
// world's folder is removed.
'use strict';

const { consoleTest } = require('./harness');

// The world's cleanup removes its folder before the browser's own cleanup
// runs (after-hooks run in the order they were added), and a running Chromium
// still writes into its profile there. Closing the browser at the end of a
// passing test keeps that removal from failing; a failing test keeps its
// folder anyway.
function operatorTest(name, options, body) {
  consoleTest(name, options, async (world, t) => {
    await body(world, t);
    await world.context.close();
  });
}

async function showFunctions(page) {
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  await page.getByRole('button', { name: 'Setari si Rapoarte' }).click();
  await page.waitForSelector('#functions:visible');
}

// The text of the message box on top, closed with OK.
async function closeMessage(page) {
  const box = page.locator('.message-box').first();
  await box.waitFor({ timeout: 60000 });
  const text = await box.locator('.text').textContent();
  await box.getByRole('button', { name: 'OK' }).click();
  return text;
}

// The simulator's exchanges with one command code.
async function exchangesOf(sim, cmd) {
  return (await sim.control({ op: 'log' })).exchanges.filter((exchange) => exchange.cmd === cmd);
}

async function deviceState(sim) {
  return (await sim.control({ op: 'state' })).state;
}

module.exports = { closeMessage, deviceState, exchangesOf, operatorTest, showFunctions };
