// Line glyphs of the sidebar tiles and the controls, drawn white on a tint.
const PATHS = {
  waves: 'M3 9c3-3 6 3 9 0s6 3 9 0M3 15c3-3 6 3 9 0s6 3 9 0',
  flower: 'M12 12m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0M12 3v4M12 17v4M3 12h4M17 12h4M6 6l3 3M15 15l3 3M18 6l-3 3M9 15l-3 3',
  fish: 'M3 12c4-6 11-6 15 0c-4 6-11 6-15 0zM18 12l3-3v6z',
  wind: 'M3 8h11a3 3 0 1 0-3-3M3 12h15a3 3 0 1 1-3 3M3 16h7',
  monitor: 'M3 4h18v12H3zM8 20h8M12 16v4',
  desktop: 'M2 5h20v11H2zM7 20h10M12 16v4M5 8h6',
  battery: 'M3 7h16v10H3zM19 10h2v4h-2M6 10h6v4H6z',
  simpleFish: 'M4 12c4-5 10-5 13 0c-3 5-9 5-13 0zM17 12l4-3v6z',
  butterfly: 'M12 6v13M12 9c-3-6-9-5-8 0s5 4 8 2M12 9c3-6 9-5 8 0s-5 4-8 2M12 13c-3 1-6 4-4 6s4-2 4-4M12 13c3 1 6 4 4 6s-4-2-4-4',
  drop: 'M12 3c4 5 6 8 6 11a6 6 0 1 1-12 0c0-3 2-6 6-11z',
  lotus: 'M12 5c2 3 2 7 0 11c-2-4-2-8 0-11zM12 16c-3-1-6-4-7-8c4 0 6 3 7 8zM12 16c3-1 6-4 7-8c-4 0-6 3-7 8zM4 18h16',
  bird: 'M3 14c4 0 6-2 8-6c1-2 4-3 6-1l3 1-3 1c0 5-4 8-9 8H5z',
  arrowDownCircle: 'M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0-18 0M12 7v9M8 12l4 4 4-4',
  info: 'M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0-18 0M12 11v6M12 7v1',
  chevron: 'M9 6l6 6-6 6',
  sliders: 'M4 7h10M18 7h2M4 17h4M12 17h8M16 5v4M10 15v4',
  warning: 'M12 3l10 18H2zM12 10v5M12 18v1',
  check: 'M5 12l5 5 9-10',
  sunrise: 'M4 18h16M7 18a5 5 0 0 1 10 0M12 6v3M5 11l2 1M19 11l-2 1M9 4l3-3 3 3',
  sun: 'M12 12m-4 0a4 4 0 1 0 8 0a4 4 0 1 0-8 0M12 2v2M12 20v2M2 12h2M20 12h2M5 5l1.5 1.5M17.5 17.5L19 19M19 5l-1.5 1.5M6.5 17.5L5 19',
  sunDim: 'M12 12m-4 0a4 4 0 1 0 8 0a4 4 0 1 0-8 0M12 4v.5M12 19.5v.5M4 12h.5M19.5 12h.5M6.3 6.3l.4.4M17.3 17.3l.4.4M17.7 6.3l-.4.4M6.7 17.3l-.4.4',
  sunset: 'M4 18h16M7 18a5 5 0 0 1 10 0M12 2v6M9 5l3 3 3-3M5 11l2 1M19 11l-2 1',
  moon: 'M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z',
  rainCloud: 'M7 14a4 4 0 1 1 1-7.9A5 5 0 0 1 17.6 8 3.5 3.5 0 0 1 17 15H7zM8 18l-1 3M12 18l-1 3M16 18l-1 3',
  gauge: 'M4 16a8 8 0 1 1 16 0M12 16l4-5M12 16m-1 0a1 1 0 1 0 2 0a1 1 0 1 0-2 0',
  gear: 'M12 12m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M19.1 4.9L17 7M7 17l-2.1 2.1',
  picture: 'M3 5h18v14H3zM3 16l5-5 4 4 3-3 6 6M15 9m-1.5 0a1.5 1.5 0 1 0 3 0a1.5 1.5 0 1 0-3 0',
  arrowsLeftRight: 'M3 12h18M7 8l-4 4 4 4M17 8l4 4-4 4',
  arrowsUpDown: 'M12 3v18M8 7l4-4 4 4M8 17l4 4 4-4',
  calendar: 'M4 5h16v15H4zM4 10h16M8 3v4M16 3v4',
  sparkle: 'M12 3l2 7 7 2-7 2-2 7-2-7-7-2 7-2z',
  arrowUpCircle: 'M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0-18 0M12 17V8M8 12l4-4 4 4',
  checkCircle: 'M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0-18 0M8 12l3 3 5-6',
  chat: 'M4 5h16v11H9l-5 4z',
  question: 'M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0-18 0M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7M12 17v.5',
  wave: 'M7 12V5a1.5 1.5 0 0 1 3 0v6M10 11V4a1.5 1.5 0 0 1 3 0v7M13 11V5a1.5 1.5 0 0 1 3 0v8M16 10a1.5 1.5 0 0 1 3 0v4a7 7 0 0 1-12 5l-3-4a1.5 1.5 0 0 1 2.3-2L7 14',
  shield: 'M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6zM8.5 12l2.5 2.5 4.5-5',
  pointer: 'M5 3l14 8-6 2-2 6z',
  undo: 'M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3',
  redo: 'M15 14l5-5-5-5M20 9H10a6 6 0 0 0 0 12h3',
  resetArrow: 'M3 12a9 9 0 1 0 3-6.7M3 4v5h5',
};

export function Icon({ name, size = 15, class: className }) {
  return (
    <svg
      class={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      <path d={PATHS[name] ?? PATHS.info} />
    </svg>
  );
}
