// The sidebar's entries, the aliases a section may be opened by, and which
// section an address fragment or a navigation request means.

export const ENTRIES = [
  { id: 'general', label: 'General', group: 'main', icon: 'waves', tint: 'blue' },
  { id: 'scenes', label: 'Scenes', group: 'main', icon: 'flower', tint: 'pink', isNew: true },
  { id: 'life', label: 'Koi & visitors', group: 'main', icon: 'fish', tint: 'orange' },
  { id: 'waves', label: 'Waves', group: 'main', icon: 'wind', tint: 'teal', isNew: true },
  { id: 'display', label: 'Resolution', group: 'main', icon: 'monitor', tint: 'indigo' },
  { id: 'displays', label: 'Displays', group: 'main', icon: 'desktop', tint: 'blue' },
  { id: 'performance', label: 'Power & screensaver', group: 'main', icon: 'battery', tint: 'green' },
  { id: 'koi', label: 'Koi', group: 'advanced', icon: 'simpleFish', tint: 'red' },
  { id: 'tiny-fish', label: 'Small fish & butterflies', group: 'advanced', icon: 'butterfly', tint: 'cyan' },
  { id: 'water', label: 'Water', group: 'advanced', icon: 'drop', tint: 'teal' },
  { id: 'plants', label: 'Lotus', group: 'advanced', icon: 'lotus', tint: 'pink' },
  { id: 'visitors', label: 'Visitors', group: 'advanced', icon: 'bird', tint: 'purple' },
  { id: 'updates', label: 'Updates', group: 'end', icon: 'arrowDownCircle', tint: 'purple' },
  { id: 'about', label: 'About', group: 'end', icon: 'info', tint: 'gray' },
];

export const ALIASES = {
  atmosphere: 'general',
  welcome: 'general',
  screensaver: 'performance',
  butterflies: 'tiny-fish',
  changelog: 'updates',
};

export const TINTS = {
  blue: ['#4fa8ff', '#0a74f0'],
  orange: ['#ffb54a', '#ff8a00'],
  green: ['#5fd977', '#2bb24c'],
  red: ['#ff7a6e', '#f2382c'],
  cyan: ['#6dd3fb', '#1ba3e0'],
  teal: ['#4fd6c8', '#12a596'],
  pink: ['#ff7aa8', '#f2366f'],
  purple: ['#c88bff', '#9a4dfa'],
  gray: ['#a9a9ae', '#7b7b81'],
  indigo: ['#8f8bff', '#5856d6'],
};

export const entryById = (id) => ENTRIES.find((entry) => entry.id === id) ?? null;

/** The section an address fragment opens: an alias's target, a listed entry, else General. */
export function sectionFromFragment(hash) {
  const fragment = String(hash ?? '').replace(/^#/, '');
  if (Object.hasOwn(ALIASES, fragment)) return ALIASES[fragment];
  const entry = entryById(fragment);
  return entry && entry.group !== 'advanced' ? entry.id : 'general';
}

/** The section a navigation request opens (any entry, Advanced ones too), or null to ignore it. */
export function sectionFromRequest(payload) {
  if (typeof payload !== 'string') return null;
  if (Object.hasOwn(ALIASES, payload)) return ALIASES[payload];
  return entryById(payload)?.id ?? null;
}
