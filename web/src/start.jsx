// How a page starts, in the settings window and in the onboarding window.
import { render } from 'preact';
import { startPrefs } from './bridge/prefs.js';
import { createEditor } from './editor/editor.js';
import { migrateStorage, pageStorage } from './storage.js';
import { Shell } from './shell/Shell.jsx';
import { PAGES } from './sections/index.js';
import { Onboarding } from './onboarding/Onboarding.jsx';

export function start({ document = window.document, location = window.location, pages = PAGES } = {}) {
  const root = document.getElementById('root');
  if (!root) throw new Error('Missing required element: #root');

  if (location.hash === '#onboarding') {
    document.title = 'Welcome to Quorel';
    startPrefs();
    render(<Onboarding />, root);
    return null;
  }

  const editor = createEditor();
  migrateStorage(pageStorage(), editor);
  startPrefs();
  // The shell is drawn once the scene file was read, whatever the outcome.
  const { sceneRead, ready } = editor.connect();
  const drawn = sceneRead.then(() => render(<Shell editor={editor} pages={pages} />, root));
  return { editor, drawn, ready };
}
