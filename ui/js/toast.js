// Transient notices in the bottom-right corner. Toasts are registered by key
// so a later toast can replace an earlier one (e.g. "Enhancing…" → "Enhanced").

const registry = new Map(); // key -> element currently registered under it

export function showToast(text, kind = 'info', options = {}) {
  const { duration = 3000, id, replaceId } = options;

  if (replaceId != null && registry.has(replaceId)) {
    registry.get(replaceId).remove();
    registry.delete(replaceId);
  }

  const el = document.createElement('div');
  el.className = `toast toast--${kind}`;
  el.setAttribute('role', 'status');
  el.setAttribute('aria-live', 'polite');
  el.textContent = String(text);
  document.body.appendChild(el);

  const key = id ?? `toast-${Date.now()}`;
  // An element displaced from the key keeps its own timer and leaves on it.
  registry.set(key, el);

  if (duration > 0) {
    setTimeout(() => {
      el.remove();
      // Drops whatever the key names by now, even a newer toast's entry.
      registry.delete(key);
    }, duration);
  }
  return el;
}
