// Start to first draw of the settings window in headless Chromium: from the
// start of the page load to its first contentful paint (the page draws
// nothing before the shell), over fresh loads of the built pages.
//
//   node bench/first-draw.mjs [loads]      (npm run bench; build the pages first)
import { launch, openPage, serve } from '../test/pages/harness.mjs';

const loads = Number(process.argv[2] ?? 30);
const server = await serve();
const browser = await launch();
const paints = [];
const shells = [];
try {
  for (let i = 0; i < loads; i += 1) {
    const { page, context } = await openPage(browser, `${server.origin}/settings.html#general`);
    await page.locator('.page-title').waitFor();
    const times = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const read = () => {
            const paint = performance.getEntriesByName('first-contentful-paint')[0];
            if (!paint) return requestAnimationFrame(read);
            const navigation = performance.getEntriesByType('navigation')[0];
            resolve({ paint: paint.startTime, loaded: navigation.domContentLoadedEventEnd });
          };
          read();
        }),
    );
    if (i > 0) {
      // The first load warms the browser's caches of the process.
      paints.push(times.paint);
      shells.push(times.loaded);
    }
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const line = (name, values) =>
  `${name}: median ${quantile(values, 0.5).toFixed(1)} ms, p90 ${quantile(values, 0.9).toFixed(1)} ms, min ${Math.min(...values).toFixed(1)} ms`;
console.log(`first draw over ${paints.length} loads`);
console.log(line('start to first draw', paints));
console.log(line('start to DOMContentLoaded', shells));
