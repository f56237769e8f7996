// The small-screen check the layout tests share: every visible control of a
// page or a dialog lies inside the window, is not covered, and is big enough
// to touch.
'use strict';

const TOUCH_PIXELS = 32;

// What is wrong with each visible control; an empty list when all is well.
// With a dialog open only its own controls count: the page under it is
// covered on purpose.
async function layoutProblems(page, scope = page) {
  // Disabled boxes only show state (the device status items), and hidden
  // helpers (the date picker behind a date field) are not touched at all.
  const controls = scope.locator(':is(button, input, select, textarea):visible:not([disabled]):not([aria-hidden="true"])');
  const problems = [];
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  if (overflow > 0) problems.push(`the page is ${overflow} pixels wider than the window`);
  for (const control of await controls.all()) {
    await control.scrollIntoViewIfNeeded();
    const found = await control.evaluate((element, touch) => {
      const name = (element.id ? '#' + element.id : element.outerHTML.slice(0, 90)) + ' "' +
        (element.textContent || element.getAttribute('aria-label') || element.name || '').trim().slice(0, 30) + '"';
      const box = element.getBoundingClientRect();
      const out = [];
      if (box.left < 0 || box.top < 0 || box.right > window.innerWidth + 0.5 || box.bottom > window.innerHeight + 0.5) {
        out.push(`${name} outside the window: ${JSON.stringify(box)}`);
        return out;
      }
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const label = element.labels && element.labels[0];
      if (!(hit && (element.contains(hit) || hit.contains(element) || (label && label.contains(hit))))) {
        out.push(`${name} covered by ${hit ? hit.outerHTML.slice(0, 80) : 'nothing'}`);
      }
      // A box or a round button is touched through its whole label.
      const target = label && ['checkbox', 'radio'].includes(element.type) ? label.getBoundingClientRect() : box;
      if (target.height < touch || target.width < touch) out.push(`${name} too small to touch: ${target.width}x${target.height}`);
      return out;
    }, TOUCH_PIXELS);
    problems.push(...found);
  }
  return problems;
}

module.exports = { TOUCH_PIXELS, layoutProblems };
