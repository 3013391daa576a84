// First-run guide: welcome, optional API key, hotkey test; then settings.

import { invoke } from '/js/bridge.js';

const STEP_COUNT = 3;
let current = 0;

function goToStep(n) {
  document.getElementById(`step-${current}`).hidden = true;
  current = n;
  document.getElementById(`step-${current}`).hidden = false;
  for (let i = 0; i < STEP_COUNT; i++) {
    document.getElementById(`dot-${i}`).classList.toggle('active', i <= n);
  }
}

function updateModeCard() {
  const selected = document.getElementById('radio-byok').checked;
  document.getElementById('byok-field').classList.toggle('visible', selected);
  document.getElementById('card-byok').classList.toggle('selected', selected);
}

async function saveKey() {
  const input = document.getElementById('ob-api-key');
  const status = document.getElementById('ob-key-status');
  const key = input.value.trim();
  if (key === '') {
    status.textContent = 'Paste your API key first.';
    return;
  }
  try {
    await invoke('set_anthropic_key', { key });
    input.value = '';
    status.textContent = 'Key saved successfully.';
  } catch (err) {
    status.textContent = `Error: ${err}`;
  }
}

async function markOnboardingDone() {
  try {
    await invoke('set_store_value', { key: 'onboarding_done', value: true });
  } catch {
    try {
      localStorage.setItem('vl.onboarding_done', 'true');
    } catch (err) {
      console.warn('[onboarding] could not record completion:', err);
    }
  }
}

async function finishOnboarding() {
  await markOnboardingDone();
  location.href = '/index.html';
}

function start() {
  document.getElementById('step0-next').addEventListener('click', () => goToStep(1));
  document.getElementById('radio-byok').addEventListener('change', updateModeCard);
  document.getElementById('ob-api-key').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      document.getElementById('ob-save-key').click();
    }
  });
  document.getElementById('ob-save-key').addEventListener('click', saveKey);
  document.getElementById('step1-next').addEventListener('click', () => goToStep(2));
  document.getElementById('step2-finish').addEventListener('click', finishOnboarding);
  document.getElementById('step2-skip').addEventListener('click', finishOnboarding);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start, { once: true });
} else {
  start();
}
