// The settings window: the sidebar and the page of the current section.
import { useEffect, useState } from 'preact/hooks';
import { closeWindow, listen } from '../bridge/client.js';
import { useUpdateReady } from '../bridge/update.js';
import { prefs as prefsHolder } from '../bridge/prefs.js';
import { useHolder } from '../holder.js';
import { Badge, DragStrip, PageFrame, TintTile } from '../controls/controls.jsx';
import { ENTRIES, entryById, sectionFromFragment, sectionFromRequest } from './sections.js';

function SidebarEntry({ entry, current, updateReady, onSelect }) {
  return (
    <li>
      <a
        href={`#${entry.id}`}
        class={current ? 'entry entry-current' : 'entry'}
        aria-current={current ? 'page' : undefined}
        onClick={(event) => {
          event.preventDefault();
          onSelect(entry.id);
        }}
      >
        <TintTile tint={entry.tint} icon={entry.icon} />
        <span class="entry-label">{entry.label}</span>
        {entry.isNew && <Badge>New</Badge>}
        {entry.id === 'updates' && updateReady && (
          <span class="update-dot" role="status" aria-label="Update ready" />
        )}
      </a>
    </li>
  );
}

function Sidebar({ section, onSelect }) {
  const updateReady = useUpdateReady();
  const list = (group) =>
    ENTRIES.filter((entry) => entry.group === group).map((entry) => (
      <SidebarEntry
        key={entry.id}
        entry={entry}
        current={entry.id === section}
        updateReady={updateReady}
        onSelect={onSelect}
      />
    ));
  return (
    <nav class="sidebar">
      <DragStrip class="sidebar-drag" />
      <DragStrip class="sidebar-title">
        <img class="app-icon" src="/icon.svg" alt="" width="28" height="28" />
        <span class="app-name">Quorel</span>
      </DragStrip>
      <ul class="entries">{list('main')}</ul>
      <ul class="entries entries-end">{list('end')}</ul>
    </nav>
  );
}

// A section's page. The sections' own rows come with their pages; a page
// draws its content once the preferences are known, unless it says it
// draws at once; a page may bring header actions.
function SectionPage({ id, pages, editor }) {
  const held = useHolder(prefsHolder);
  const entry = entryById(id);
  const Content = pages?.[id];
  const Actions = Content?.Actions;
  return (
    <PageFrame
      tint={entry.tint}
      icon={entry.icon}
      title={Content?.title ?? entry.label}
      actions={Actions && <Actions editor={editor} />}
    >
      {Content && (held || Content.atOnce) && <Content prefs={held} editor={editor} />}
    </PageFrame>
  );
}

export function Shell({ editor, pages }) {
  const [section, setSection] = useState(() => sectionFromFragment(window.location.hash));

  const navigate = (id) => {
    setSection(id);
    window.history.replaceState(window.history.state, '', `#${id}`);
  };

  useEffect(() => {
    const onHashChange = () => setSection(sectionFromFragment(window.location.hash));
    window.addEventListener('hashchange', onHashChange);
    return () => window.removeEventListener('hashchange', onHashChange);
  }, []);

  useEffect(() => {
    let ended = false;
    let unlisten = null;
    listen('settings-navigate', (payload) => {
      const id = sectionFromRequest(payload);
      if (id && !ended) navigate(id);
    }).then(
      (stop) => (ended ? stop() : (unlisten = stop)),
      (error) => console.error('listening for navigation failed', error),
    );
    return () => {
      ended = true;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    // Capture: the shortcuts win over any focused field's own editing.
    const onKeyDown = (event) => {
      if (!event.ctrlKey || event.metaKey || event.altKey) return;
      const key = event.key.toLowerCase();
      if (key === 'z') {
        event.preventDefault();
        if (event.shiftKey) editor.redo();
        else editor.undo();
      } else if (key === 'w' && !event.shiftKey) {
        event.preventDefault();
        closeWindow();
      }
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [editor]);

  return (
    <div class="shell">
      <Sidebar section={section} onSelect={navigate} />
      <main class="section" key={section} data-section={section}>
        <SectionPage id={section} pages={pages} editor={editor} />
      </main>
    </div>
  );
}
