// The release notes, newest first. A short release is one card of items; the
// others have groups of new features, improvements and fixes, and highlights.

export const RELEASES = [
  {
    version: '1.1.1',
    date: '2026-11-12',
    short: true,
    fixed: [
      'The Displays page now keeps its switches in step when a display is plugged in while it is open.',
      'Undo after a reset on Koi & visitors now brings back the habits too.',
    ],
    improved: ['Settings opens faster on first use.'],
  },
  {
    version: '1.1.0',
    date: '2026-11-11',
    highlights: [
      {
        title: 'Three new scenes',
        text: 'Lotus Grove, Maple and Lagoon join the pond. Pick one under Scenes.',
        visual: 'scenes',
      },
      {
        title: 'One pond across your displays',
        text: 'With more than one display, the koi can swim from one screen to the next. Turn it on under Displays.',
        visual: 'span',
      },
      {
        title: 'Wind waves',
        text: 'Short waves now bend the pond bed as the wind blows. Tune them under Waves.',
        visual: 'video',
        video: '/media/notes/wind-waves.webm',
      },
    ],
    new: [
      'Scenes: choose among five ponds, each following your theme.',
      'Displays: one pond across every display, or one on each.',
      'Waves: wind waves with their own strength, length and gusts.',
    ],
    improved: ['Scenes: Shuffle grows the plants somewhere new, and Original brings them back.'],
    fixed: ['The pond no longer stutters for a moment when a display wakes.'],
  },
  {
    version: '1.0.7',
    date: '2026-11-05',
    improved: ['Koi & visitors: the goose paddles a smoother path.'],
    fixed: ['The temari ball no longer sticks at the pond’s edge.'],
  },
  {
    version: '1.0.6',
    date: '2026-11-01',
    new: ['Koi & visitors: Clear visitors sends the ball and the goose away.'],
    fixed: ['Rain stops at once when you turn it off under General.'],
  },
  {
    version: '1.0.5',
    date: '2026-10-20',
    highlights: [
      {
        title: 'New pause mode',
        text: 'Rest the pond whenever you are in another app. Find it under Power & screensaver.',
      },
      {
        title: 'Render upscaling',
        text: 'Draw the pond two or three times finer, or at your display’s own resolution, under Resolution.',
      },
    ],
    new: [
      'Power & screensaver: a pause mode for whenever you are in another app.',
      'Resolution: Smooth 2×, Smooth 3× and Fit display.',
    ],
    improved: ['Power & screensaver: Dynamic frame rate uses less power while the pond is idle.'],
  },
  {
    version: '1.0.4',
    date: '2026-10-16',
    fixed: ['Fireflies no longer show in the morning after a long sleep.'],
  },
  {
    version: '1.0.3',
    date: '2026-10-15',
    improved: ['General: the time-of-day tiles show which light is chosen more clearly.'],
    fixed: ['Open at login keeps its setting after an update.'],
  },
];

/** A release date in the local long form, taken at noon. */
export function longDate(date, locale = undefined) {
  const [year, month, day] = date.split('-').map(Number);
  return new Date(year, month - 1, day, 12).toLocaleDateString(locale, {
    day: 'numeric',
    month: 'long',
    year: 'numeric',
  });
}
