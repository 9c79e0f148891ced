// The editor store's two hot paths: one checked edit (with its history step
// and notification) and one full refresh of all sections from their layers.
//
//   node bench/store.mjs [rounds]      (npm run bench:store)
import { performance } from 'node:perf_hooks';
import { createStore } from '../src/editor/store.js';
import { seededRandom } from '../src/tree/random.js';

const rounds = Number(process.argv[2] ?? 2000);
const store = createStore({ random: seededRandom(1) });
store.subscribe(() => {});
store.replaceState({ 'koi.initialCount': 20, 'water.clarity': 0.4, 'koi-palettes.2.base': 0x123456 }, 'rain', false);

function measure(name, step) {
  for (let i = 0; i < Math.min(200, rounds); i += 1) step(i);
  const times = [];
  for (let i = 0; i < rounds; i += 1) {
    const start = performance.now();
    step(i);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(4);
  console.log(`${name}: median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms over ${rounds}`);
}

measure('set', (i) => store.set('koi.initialCount', 10 + (i % 30), i % 2 ? 'a' : 'b'));
const scenes = [{ koi: { tinyEvery: 4 }, water: { clarity: 0.6 } }, { koi: { tinyEvery: 5 } }];
measure('refresh of all sections', (i) => store.setScene(scenes[i % 2]));
