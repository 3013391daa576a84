// Onboarding page: steps, dots, key step, and the hand-over to settings.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setupEnv, openPage, until } from './harness.mjs';

let env;
before(async () => { env = await setupEnv(); });
after(async () => { await env?.teardown(); });

async function withOnboarding(opts, fn) {
  const p = await openPage(env, '/src/onboarding.html', opts);
  try {
    await fn(p);
    await p.assertClean();
  } finally {
    await p.close();
  }
}

const state = (page) => page.evaluate(() => ({
  visible: [0, 1, 2].filter((i) => getComputedStyle(document.getElementById(`step-${i}`)).display !== 'none'),
  active: [0, 1, 2].filter((i) => document.getElementById(`dot-${i}`).classList.contains('active')),
}));

test('steps move forward and the dots fill up from the left', async () => {
  await withOnboarding({}, async (p) => {
    assert.equal(await p.page.title(), 'Veltrik · Setup');
    assert.deepEqual(await state(p.page), { visible: [0], active: [0] });
    await p.page.locator('#step0-next').click();
    assert.deepEqual(await state(p.page), { visible: [1], active: [0, 1] });
    // No key saved: the key step can still be left.
    await p.page.locator('#step1-next').click();
    assert.deepEqual(await state(p.page), { visible: [2], active: [0, 1, 2] });
    assert.deepEqual(await p.calls(), []);
    const labels = await p.page.locator('.step-dot').evaluateAll((dots) => dots.map((d) => d.getAttribute('aria-label')));
    assert.deepEqual(labels, ['Step 1 of 3: Welcome', 'Step 2 of 3: Choose mode', 'Step 3 of 3: Test hotkey']);
  });
});

test('the key field appears only once the key card is chosen', async () => {
  await withOnboarding({}, async (p) => {
    await p.page.locator('#step0-next').click();
    assert.ok(await p.page.locator('#byok-field').isHidden());
    assert.equal(await p.page.locator('#radio-byok').isChecked(), false);
    await p.page.locator('#card-byok .mode-title').click();
    assert.ok(await p.page.locator('#byok-field').isVisible());
    assert.ok(await p.page.locator('#radio-byok').isChecked());
    assert.match(await p.page.locator('#card-byok').getAttribute('class'), /\bselected\b/);
    await p.page.locator('#card-byok').click();
    assert.ok(await p.page.locator('#byok-field').isVisible(), 'stays selected');
  });
});

test('saving the key: empty, trimmed, core error unmapped, success', async () => {
  await withOnboarding({}, async (p) => {
    const input = p.page.locator('#ob-api-key');
    const status = p.page.locator('#ob-key-status');
    await p.page.locator('#step0-next').click();
    await p.page.locator('#radio-byok').check();
    assert.equal(await status.textContent(), '');

    await input.fill('   ');
    await p.page.locator('#ob-save-key').click();
    assert.equal(await status.textContent(), 'Paste your API key first.');
    assert.deepEqual(await p.calls(), []);

    // No form check on this page: the core's message comes back unchanged,
    // even where the settings page would map it.
    const cases = [
      ['not-a-key', "Doesn't look like an Anthropic API key — expected `sk-ant-…`."],
      ['sk-ant-whatever-long-enough-0123456789', 'Anthropic returned HTTP 404 Not Found: nope'],
    ];
    for (const [key, error] of cases) {
      await p.respond('set_anthropic_key', { error });
      await input.fill(`  ${key}\t`);
      await input.press('Enter');
      await until(p.page, (e) => document.getElementById('ob-key-status').textContent === `Error: ${e}`, error);
      assert.deepEqual((await p.callsOf('set_anthropic_key')).at(-1).args, { key });
      assert.equal(await input.inputValue(), `  ${key}\t`, 'the input keeps its value');
    }

    await p.respond('set_anthropic_key', { value: null });
    await p.page.locator('#ob-save-key').click();
    await until(p.page, () => document.getElementById('ob-key-status').textContent === 'Key saved successfully.');
    assert.equal(await input.inputValue(), '');
  });
});

test('finish and skip record the end, then open the settings page', async () => {
  const notOffered = { error: 'Command set_store_value not found' };
  const cases = [
    ['#step2-finish', notOffered, 'true'],
    ['#step2-skip', notOffered, 'true'],
    ['#step2-finish', { value: null }, null], // a core that keeps the mark: nothing local
  ];
  for (const [button, outcome, stored] of cases) {
    await withOnboarding({ responses: { set_store_value: { hold: true } } }, async (p) => {
      await p.page.locator('#step0-next').click();
      await p.page.locator('#step1-next').click();
      await p.page.locator(button).click();
      await p.waitForHeld('set_store_value');
      assert.deepEqual((await p.callsOf('set_store_value'))[0].args, { key: 'onboarding_done', value: true });
      assert.match(p.page.url(), /\/src\/onboarding\.html$/, 'waits for the mark before leaving');
      await Promise.all([p.page.waitForURL('**/index.html'), p.release('set_store_value', outcome)]);
      assert.equal(await p.page.title(), 'Veltrik · Settings');
      assert.equal(await p.page.evaluate(() => localStorage.getItem('vl.onboarding_done')), stored, button);
      await p.waitForCall('get_hotkey'); // the settings page starts afresh
    });
  }
});
