// Option lists several sections and the onboarding page share: value, label.

export const TIMES_OF_DAY = [
  { value: 'dawn', label: 'Dawn', tile: 'Dawn', icon: 'sunrise' },
  { value: 'day', label: 'Day', tile: 'Day', icon: 'sun' },
  { value: 'golden-hour', label: 'Golden Hour', tile: 'Golden', icon: 'sunDim' },
  { value: 'dusk', label: 'Dusk', tile: 'Dusk', icon: 'sunset' },
  { value: 'night', label: 'Night', tile: 'Night', icon: 'moon' },
];

export const OTHER_THEMES = [
  { value: 'deep-clear', label: 'Deep Clear', tile: 'Deep Clear', icon: 'drop' },
  { value: 'rain', label: 'Rain', tile: 'Rain', icon: 'rainCloud' },
];

export const POND_SIZES = [
  { value: 'medium', label: 'Medium' },
  { value: 'large', label: 'Large' },
];

export const DETAILS = [
  { value: 'pixel', label: 'Retro' },
  { value: '2x', label: 'Smooth 2×' },
  { value: '3x', label: 'Smooth 3×' },
  { value: 'fit-half', label: 'Fit display, half' },
  { value: 'fit-full', label: 'Fit display, full' },
];

export const EDGE_SMOOTHING = [
  { value: 'off', label: 'Off' },
  { value: 'msaa', label: 'MSAA 4×' },
  { value: 'fxaa', label: 'FXAA' },
];

export const FRAME_RATES = [
  { value: 'dynamic', label: 'Dynamic' },
  { value: '60', label: '60' },
  { value: '30', label: '30' },
  { value: '20', label: '20' },
];

export const SCREENSAVER_DELAYS = [
  { value: 0, label: 'Never' },
  { value: 1, label: '1 minute' },
  { value: 2, label: '2 minutes' },
  { value: 5, label: '5 minutes' },
  { value: 10, label: '10 minutes' },
  { value: 15, label: '15 minutes' },
  { value: 30, label: '30 minutes' },
];

export const KOI_MOODS = [
  { value: 'playful', label: 'Playful' },
  { value: 'calm', label: 'Calm' },
];

// The label of a pause mode, and its description: the row's hint when it is
// chosen, and the second line of the choice in onboarding.
export const PAUSE_MODES = [
  {
    value: 'covered',
    label: 'When the desktop is covered',
    description: 'A full-screen app or your windows fill the screen. It plays again once the desktop shows.',
  },
  {
    value: 'desktop-front',
    label: "Whenever you're in another app",
    description:
      "It plays only while you're on the desktop, and rests in any app or file-manager window. Click the desktop to wake it.",
  },
  {
    value: 'screensaver-only',
    label: 'Always, except as a screensaver',
    description: 'The wallpaper stays still. The pond plays only when your screensaver starts.',
  },
  {
    value: 'always-on',
    label: 'Never, always on',
    description: 'It keeps playing even behind full-screen apps and windows. Uses more power.',
  },
];
