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
