// The latest preferences object, empty (null) until the first one arrives.
import { createHolder } from '../holder.js';
import { subscribe } from './client.js';

export const prefs = createHolder(null);

/** Follows "prefs-changed" for the page's whole life; returns the end of it. */
export function startPrefs(holder = prefs) {
  return subscribe({
    event: 'prefs-changed',
    command: 'get_prefs',
    deliver: (value) => holder.set(value),
    failure: 'reading prefs failed',
  });
}
