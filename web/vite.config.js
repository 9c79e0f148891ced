import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { defineConfig } from 'vite';

const require = createRequire(import.meta.url);

// The plain-text list of the open-source licences the pages carry.
const LICENSED = [
  ['Preact', 'preact/package.json', 'LICENSE'],
  ['Inter (typeface)', '@fontsource/inter/package.json', 'LICENSE'],
  ['JetBrains Mono (typeface)', '@fontsource/jetbrains-mono/package.json', 'LICENSE'],
];

function licences() {
  return {
    name: 'quorel-licences',
    generateBundle() {
      const text = LICENSED.map(([name, manifest, file]) => {
        const body = readFileSync(join(dirname(require.resolve(manifest)), file), 'utf8').trim();
        return `${name}\n${'='.repeat(name.length)}\n\n${body}\n`;
      }).join('\n\n');
      this.emitFile({ type: 'asset', fileName: 'licenses.txt', source: text });
    },
  };
}

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [licences()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Fonts and pictures stay files of their own: the application serves each.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { input: 'settings.html' },
  },
  test: {
    environment: 'jsdom',
    include: ['test/unit/**/*.test.{js,jsx}'],
    setupFiles: ['test/unit/teardown.js'],
  },
});
