// One-sentence help texts, shown as the hint of a setting's row.
export const DESCRIPTIONS = {
  'water.currentBrightness':
    "How bright the water acoustics (the current lines) are: scales all three layers' opacity.",
  'water.windSurface.lens': 'How strongly the waves bend the bed seen through them (0 still).',
  'water.windSurface.shortWave': "The shortest wave's length.",
  'water.windSurface.longWave': "The longest wave's length. The four wave pairs are spread between the two.",
  'water.windSurface.direction': 'Which way the wind blows (0 is to the right, 90 down).',
  'water.windSurface.spread': 'How far the waves fan out around the wind (1 is about ±25°).',
  'water.windSurface.speed': 'How fast a middle-length wave travels; longer waves go faster.',
  'water.windSurface.sharpness': 'How peaked the crests are (0 round sine).',
  'water.windSurface.gustSize': 'How big the gust patches are.',
  'water.windSurface.gustSpeed': 'How fast the gust patches drift with the wind.',
  'water.windSurface.gustContrast': 'How calm the water between gusts is (1 still).',
  'water.windSurface.depth': 'How much more deep water bends the bed than the shallows (painted scenes).',
  'water.windSurface.sheen': 'Light and dark on the wave faces.',
  'koi-life.hunger.enabled':
    'Fed koi lose interest in food for a while; their speed and their answer to taps stay the same.',
  'koi-life.greeting.enabled':
    'The first time you see the pond each day, the koi rise, gather and gulp together, then scatter.',
  'koi-life.favourites.enabled':
    'Each koi has a favourite thing, such as herding tiny fish, grazing duckweed, resting under lotus, watching the frog, playing with the ball or following the goose.',
  'koi-life.spot.enabled': 'Hungry koi sometimes swim to the usual feeding spot and gulp at the surface.',
  'koi-life.graze.enabled': 'Koi nose at duckweed patches, and each gulp rocks the leaves like a tap.',
};
