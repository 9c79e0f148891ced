#!/usr/bin/env python3
"""Writes library/settings.schema.json from library/defaults.json and the
table of bounds, kinds and change effects below.

The defaults file is the source of every value: each setting's "default" in
the schema is the value that defaults.json holds for it, and the kind of a
setting follows from that value (a switch, a colour text, a number, a pair, a
triple, a section, a list) unless the table says otherwise. The table gives
what a value cannot tell: the bounds of every number, whole-number settings,
pairs that are vectors rather than ranges, choices, list indexes, the most
items a list keeps, the count that says how many of them are used, the
starting item of a list, and the effect a change asks of the running pond.

    scripts/library/make_schema.py           # rewrite the schema
    scripts/library/make_schema.py --check   # fail when it is out of date
"""

import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jsonfmt  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEFAULTS = os.path.join(ROOT, "library", "defaults.json")
SCHEMA = os.path.join(ROOT, "library", "settings.schema.json")

TAU = round(2 * math.pi, 4)
PI = round(math.pi, 4)
SEED_MAX = 4294967295


def n(lo, hi, whole=False, effect=None):
    """A number, or the two or three numbers of a pair or a triple."""
    rule = {"min": lo, "max": hi}
    if whole:
        rule["whole"] = True
    if effect:
        rule["effect"] = effect
    return rule


def w(lo, hi, effect=None):
    return n(lo, hi, True, effect)


def vec2(lo, hi):
    return {"kind": "vec2", "min": lo, "max": hi}


def index_of(pointer):
    return {"kind": "index", "of": pointer}


def choice(*options):
    return {"kind": "choice", "options": list(options)}


def effect(name):
    return {"effect": name}


def items(most, item, count_from=None, effect=None):
    """A list that keeps at most `most` items, each starting as `item`."""
    rule = {"most": most, "item": item}
    if count_from:
        rule["count"] = count_from
    if effect:
        rule["effect"] = effect
    return rule


WHITE = "#ffffff"
OFFSET = {"x": n(-20, 20), "y": n(-20, 20)}


def surface_shadow():
    return {"opacity": n(0, 1), **{f"offset.{k}": v for k, v in OFFSET.items()}}


def prefixed(prefix, table):
    return {f"{prefix}.{key}": rule for key, rule in table.items()}


RIPPLE_TYPE = {
    "maximumActive": w(0, 1024), "ripplesPerEvent": w(1, 20), "intervalSeconds": n(0.005, 0.5),
    "initialStrength": n(0, 5), "strengthFalloff": n(0, 5), "lifetime": n(0, 10), "startRadius": n(0, 20),
    "expansionSpeed": n(0, 200), "distortion": n(0, 20), "bandSharpness": n(0, 2), "fadeStart": n(0, 1),
    "strengthDecay": n(0, 2),
}

# The calm koi motion sections; the playful and feeding overlays hold some of
# their keys with the same bounds.
KOI_MOTION = {
    "swimming": {
        "cruiseSpeed": n(1, 80), "burstMultiplier": n(1, 4), "speedResponse": n(0.1, 10),
        "coastSpeedFraction": n(0, 1), "pivotSpeedFraction": n(0, 1.5), "wanderAngle": n(0, 1.6),
        "wanderSpeed": n(0, 5), "wanderDrift": n(0, 30),
    },
    "turning": {
        "turnStrength": n(0.5, 30), "damping": n(0.1, 20), "maxTurnRate": n(0.1, 10),
        "minTurnRadius": n(0.05, 5), "burstTurnRadius": n(0.05, 5), "idleTurnRate": n(0, 5),
        "maxHeadingError": n(0.1, 3.14), "turnSlowdown": n(0, 1), "steeringSmoothing": n(0, 2),
        "pivot.angleRange": n(0, 3.14), "pivot.turnMultiplier": n(0.1, 6), "pivot.damping": n(0.1, 20),
        "pivot.maxTurnRate": n(0.1, 10), "pivot.turnRadius": n(0.05, 5), "pivot.tailEffort": n(0, 1.3),
    },
    "spine": {
        "headJointLimit": n(0.5, 45), "tailJointLimit": n(0.5, 45), "rigidHead": n(0, 0.9),
        "straightening": n(0, 10), "yawPivot": n(0, 1),
    },
    "tail": {
        "waveAmplitude": n(0, 3), "idleAmplitude": n(0, 1), "wavelength": n(0.3, 4),
        "envelopeExponent": n(0.2, 5), "speedEffort": n(0, 3), "turnDamping": n(0, 1),
        "idleBeatRate": n(0, 10), "speedBeatRate": n(0, 20),
    },
    "states": {key: n(0.05, 30) for key in
               ("glideSeconds", "coastSeconds", "hoverSeconds", "burstSeconds", "pivotSeconds")},
    "schooling": {
        "neighbourRadius": n(0, 200), "separationRadius": n(0, 100), "cohesion": n(0, 5),
        "alignment": n(0, 5), "separation": n(0, 10), "yieldSpeed": n(0, 1), "edgeMargin": n(0, 5),
        "edgeLookAhead": n(0, 4), "edgeForce": n(0, 20),
    },
    "callResponse": {
        "minimumDelaySeconds": n(0, 10), "distanceAtMaximumDelay": n(0, 2000),
        "maximumDistanceDelaySeconds": n(0, 10), "distanceExponent": n(0, 5),
        "randomJitterSeconds": n(0, 5), "temperamentDelaySeconds": n(0, 5), "responseChance": n(0, 1),
        "farResponseChance": n(0, 1), "targetLifetimeSeconds": n(0, 30), "noticeRadius": n(0, 10),
        "chasePatience": n(0.2, 30), "chaseSpeed": n(0.2, 6), "turnFirstAngle": n(0, 3.2),
        "chasePull": n(0, 10), "arriveRadius": n(0.2, 5), "investigateSeconds": n(0, 30),
        "investigateSpeed": n(0, 2), "orbitStrength": n(0, 5), "nibbleSeconds": n(0.05, 10),
        "interestFadeSeconds": n(0.05, 10),
        "approach.directWeight": n(0, 1), "approach.curveWeight": n(0, 1),
        "approach.cautiousWeight": n(0, 1), "approach.overshootWeight": n(0, 1),
        "approach.aimSpread": n(0, 3), "approach.weave": n(0, 2), "approach.curveAngle": n(0, 1.4),
        "approach.cautiousPulseSeconds": n(0.2, 10), "approach.cautiousSpeed": n(0.1, 2),
        "approach.overshootSpeed": n(0.1, 3), "approach.overshootDistance": n(0, 6),
        "approach.arriveSpread": n(0, 0.9), "approach.orbitRing": n(0.1, 2), "approach.orbitPull": n(0, 3),
        "approach.reverseOrbitChance": n(0, 1),
    },
}


def koi_motion(prefix):
    table = {}
    for section, keys in KOI_MOTION.items():
        table.update(prefixed(f"{prefix}.{section}", keys))
    return table


# Paths are dotted; "[]" stands for every item of a list. A list's own entry
# says how many items it keeps and what a new item starts as; an entry with
# only "effect" marks a section.
TABLE = {
    # koi
    "koi.initialCount": w(0, 48, "koi:count"),
    "koi.regularLength": n(5, 80, effect="koi:body"),
    "koi.tinyEvery": w(2, 12, "koi:body"),
    "koi.tinyLength": n(5, 60, effect="koi:body"),
    "koi.regularWidthRatio": n(0.05, 0.6, effect="koi:body"),
    "koi.tinyWidthRatio": n(0.05, 0.6, effect="koi:body"),
    "koi.eyeColor": effect("koi:appearance"),
    **prefixed("koi.glow", {"strength": n(0, 1), "width": n(0.5, 10), "rings": w(1, 5), "bodyTint": n(0, 1)}),
    "koi.shadow.color": effect("koi:appearance"),
    **prefixed("koi.shadow", {"surfaceOpacity": n(0, 1), "deepOpacity": n(0, 1)}),
    **prefixed("koi.shadow.offset", OFFSET),
    **prefixed("koi.shadow.depthOffset", OFFSET),
    **prefixed("koi.depth", {
        "initialRange": n(0, 1), "shallowRange": n(0, 1), "deepRange": n(0, 1),
        "surfaceDurationSeconds": n(0, 60), "deepDurationSeconds": n(0, 60), "changeProbability": n(0, 1),
        "transitionSeconds": n(0, 60), "callRiseDepth": n(0, 1), "callRiseSeconds": n(0, 60),
        "visualStart": n(0, 1), "visualEnd": n(0, 1), "deepBrightness": n(0, 2), "deepSaturation": n(0, 2),
        "deepWaterTint": n(0, 2),
        "localDistortion.strength": n(0, 20), "localDistortion.lengthScale": n(0, 5),
        "localDistortion.widthScale": n(0, 5), "localDistortion.waveFrequency": n(0, 80),
        "localDistortion.waveSpeed": n(-10, 10),
    }),
    **prefixed("koi.collision", {
        "depthThreshold": n(0.01, 1), "avoidLookAhead": n(0, 8), "avoidStrength": n(0, 6),
        "bodyRadius": n(0.2, 1.5), "contactStrength": n(0, 1), "maxCorrection": n(0.05, 6),
        "eatDepth": n(0, 1), "jostle": n(0, 1), "slipDepth": n(0.05, 1), "bumpRipple": n(0, 2),
        "bumpRippleSeconds": n(0.1, 10),
    }),
    **prefixed("koi.lotusPads", {
        "underDepth": n(0, 1), "dipDepth": n(0, 1), "lookAheadSeconds": n(0, 5), "dipSeconds": n(0.1, 6),
        "holdSeconds": n(0, 10), "bumpSeconds": n(0.1, 30), "minBumpSpeed": n(0, 60),
    }),
    **prefixed("koi.feeding", {
        "intervalSeconds": n(0, 60), "retryDelaySeconds": n(0, 60), "eligibleDepth": n(0, 1),
        "eligibleSpeedFraction": n(0, 2), "mouthForwardOffset": n(0, 3), "animationDurationSeconds": n(0, 10),
    }),
    **koi_motion("koi"),
    **koi_motion("koi.playfulMood"),
    **koi_motion("koi.feedingMood"),
    **prefixed("koi.food", {
        "pelletsPerDrop": n(1, 20), "scatterRadius": n(0, 60), "pelletSize": n(0.3, 6),
        "bitesPerPellet": n(1, 10), "lifetimeSeconds": n(1, 180), "drift": n(0, 20), "splashPush": n(0, 60),
        "sightRadius": n(0, 30), "frenzyRadius": n(0, 40), "noticeRate": n(0.05, 20), "mouthReach": n(0.05, 2),
        "splashStrength": n(0, 4), "excitedSeconds": n(0, 60), "tinyFishStealRadius": n(0, 400),
        "tinyFishStealChance": n(0, 1), "tinyFishBite": n(0, 1),
        "wake.strength": n(0, 200), "wake.radius": n(0, 4), "wake.damping": n(0.1, 10),
        "wake.maxSpeed": n(0, 60), "wake.depth": n(0, 1),
    }),

    # koi colours
    "koi-palettes": items(48, {"name": "", "base": WHITE, "accent": WHITE, "marking": WHITE, "fin": WHITE},
                          effect="koi:appearance"),
    "koi-patterns": items(48, [], effect="koi:appearance"),
    "koi-patterns[]": items(16, {"position": 0, "length": 0, "width": 0, "offset": 0, "color": "accent"}),
    **prefixed("koi-patterns[][]", {
        "position": n(0, 1), "length": n(0, 1), "width": n(0, 1), "offset": n(-1, 1),
        "color": choice("accent", "marking"),
    }),

    # small fish
    "tiny-fish.visibleSchoolCount": w(0, 32, "tiny-fish:respawn"),
    "tiny-fish.bodyLength": n(1, 30, effect="tiny-fish:respawn"),
    "tiny-fish.bodyWidthRatio": n(0.02, 1, effect="tiny-fish:respawn"),
    "tiny-fish.cruiseSpeed": n(1, 100, effect="tiny-fish:respawn"),
    **prefixed("tiny-fish", {
        "tailLengthScale": n(0, 3), "tailWidthScale": n(0, 3), "finReachScale": n(0, 3), "eyeRadius": n(0, 2),
        "speedVariation": n(0, 2), "edgeMargin": n(0, 100), "neighbourRadius": n(0, 200),
        "separationRadius": n(0, 100), "cohesionStrength": n(0, 10), "alignmentStrength": n(0, 10),
        "separationStrength": n(0, 10), "swirlStrength": n(0, 10), "wanderStrength": n(0, 10),
        "edgeStrength": n(0, 20), "steeringResponse": n(0, 20), "maximumTurnRate": n(0, 20),
        "flee.reactionRadius": n(0, 1000), "flee.propagationSpeed": n(0, 1000), "flee.randomDelay": n(0, 5),
        "flee.duration": n(0, 60), "flee.speed": n(0, 200), "flee.directionStrength": n(0, 20),
        "flee.schoolingStrength": n(0, 10), "flee.initialImpulse": n(0, 100),
    }),
    **prefixed("tiny-fish.shadow", surface_shadow()),
    "tiny-fish.palettes": items(16, {"body": WHITE, "light": WHITE, "accent": WHITE, "fin": WHITE, "eye": WHITE}),
    "tiny-fish-schools": items(32, {"x": 0, "y": 0, "count": 1, "heading": 0, "spreadX": 20, "spreadY": 12,
                                    "palette": 0, "sizeScale": 1, "speedScale": 1, "swirlDirection": 1},
                               count_from="/tiny-fish/visibleSchoolCount", effect="tiny-fish:respawn"),
    **prefixed("tiny-fish-schools[]", {
        "x": n(-80, 560, effect="tiny-fish:shift"), "y": n(-80, 350, effect="tiny-fish:shift"),
        "count": w(1, 80), "heading": n(-TAU, TAU), "spreadX": n(0, 100), "spreadY": n(0, 100),
        "palette": index_of("/tiny-fish/palettes"), "sizeScale": n(0.2, 3), "speedScale": n(0.2, 3),
        "swirlDirection": choice(-1, 1),
    }),

    # pond bed and water
    "pond-bed": effect("pond-bed"),
    **prefixed("pond-bed", {
        "deepColor": n(0, 1), "shallowColor": n(0, 1), "speckColor": n(0, 1), "verticalTone": n(0, 1),
        "grainScale": n(0, 2), "edgeDarkening": n(0, 1), "deepTint": n(0, 3), "shallowTint": n(0, 3),
    }),
    "water": effect("water"),
    **prefixed("water", {
        "currentBrightness": n(0, 1.5), "clarity": n(0, 1), "currentTint": n(0, 8), "colorTint": n(0, 2),
        "largeCurrentColor": n(0, 1), "largeCurrentCoreColor": n(0, 1), "secondaryLargeCurrentColor": n(0, 1),
        "secondaryLargeCurrentCoreColor": n(0, 1), "detailCurrentColor": n(0, 1),
        "detailCurrentCoreColor": n(0, 1), "largeCellSize": n(1, 2000), "largeCurrentOpacity": n(0, 2),
        "largeCurrentSpeed": n(-10, 10), "secondaryLargeCellSize": n(1, 2000),
        "secondaryLargeCurrentOpacity": n(0, 2), "secondaryLargeCurrentSpeed": n(-10, 10),
        "detailCellSize": n(1, 2000), "detailCurrentOpacity": n(0, 2), "detailCurrentSpeed": n(-10, 10),
        "currentDistortion.amplitude": n(0, 1),
        "currentDistortion.waves": items(8, {"direction": [1, 0], "frequency": 20, "speed": 1, "strength": 1}),
        "currentDistortion.waves[].direction": vec2(-1, 1),
        "currentDistortion.waves[].frequency": n(0, 80),
        "currentDistortion.waves[].speed": n(-10, 10),
        "currentDistortion.waves[].strength": n(0, 5),
        "windSurface.lens": n(0, 1.2), "windSurface.shortWave": n(6, 40), "windSurface.longWave": n(15, 120),
        "windSurface.direction": n(-180, 180), "windSurface.spread": n(0, 2), "windSurface.speed": n(0, 40),
        "windSurface.sharpness": n(0, 4), "windSurface.gustSize": n(60, 500), "windSurface.gustSpeed": n(0, 150),
        "windSurface.gustContrast": n(0, 1), "windSurface.depth": n(0, 1), "windSurface.sheen": n(0, 0.3),
    }),

    # ripples
    "ripples.maximumInstances": w(1, 1024),
    **{key: rule for kind in ("touch", "rain", "mouth", "nibble", "goose")
       for key, rule in prefixed(f"ripples.types.{kind}", RIPPLE_TYPE).items()},
    **prefixed("ripples.rainEmitter", {
        "dropsPerSecond": n(0, 200), "frequencyVariation": n(0, 1), "maximumDropsPerFrame": w(1, 200),
        "edgeMargin": n(0, 100),
    }),

    # lotus
    **prefixed("lotus", {
        "visibleLeafCount": w(0, 64), "visibleFlowerCount": w(0, 16), "radiusScale": n(0, 5),
        "flowerRadiusScale": n(0, 5), "leafSegments": w(3, 64), "veinCount": w(0, 20),
        "notchHalfAngle": n(0, PI), "verticalScale": n(0, 2), "driftX": n(0, 20), "driftY": n(0, 20),
        "rotationAmount": n(0, 2),
    }),
    # The pads' shadow colour also shades the cloud shadows: the pond's look
    # follows it.
    "lotus.shadow.color": effect("water"),
    "lotus.shadow.opacity": n(0, 1, effect="water"),
    **prefixed("lotus.shadow.offset", OFFSET),
    "lotus.leafPalettes": items(16, {"base": WHITE, "light": WHITE, "shade": WHITE, "vein": WHITE, "center": WHITE}),
    "lotus.flowerPalettes": items(16, {"outerPetal": WHITE, "innerPetal": WHITE, "petalLight": WHITE,
                                       "center": WHITE, "centerDark": WHITE}),
    "lotus-leaves": items(64, {"x": 0, "y": 0, "radius": 20, "angle": 0, "phase": 0, "palette": 0},
                          count_from="/lotus/visibleLeafCount"),
    **prefixed("lotus-leaves[]", {
        "x": n(-80, 560), "y": n(-80, 350), "radius": n(1, 60), "angle": n(-TAU, TAU), "phase": n(-TAU, TAU),
        "palette": index_of("/lotus/leafPalettes"),
    }),
    "lotus-flowers": items(16, {"leafIndex": 0, "radius": 5, "offsetX": 0, "offsetY": 0, "rotation": 0,
                                "palette": 0},
                           count_from="/lotus/visibleFlowerCount"),
    **prefixed("lotus-flowers[]", {
        "leafIndex": index_of("/lotus-leaves"), "radius": n(1, 15), "offsetX": n(-5, 5), "offsetY": n(-5, 5),
        "rotation": n(-TAU, TAU), "palette": index_of("/lotus/flowerPalettes"),
    }),

    # duckweed
    **prefixed("duckweed", {
        "visiblePatchCount": w(0, 16), "minimumLeafRadius": n(0, 10), "maximumLeafRadius": n(0, 10),
        "verticalScale": n(0, 2), "pairChance": n(0, 1), "spreadExponent": n(0, 3), "driftX": n(0, 30),
        "driftY": n(0, 30), "rotationAmount": n(0, 2),
        "rippleResponse.strength": n(0, 8), "rippleResponse.bandWidth": n(1, 30),
        "rippleResponse.falloffDistance": n(5, 200), "rippleResponse.maxPush": n(0, 10),
        "rippleResponse.spin": n(0, 1.5), "rippleResponse.touchWeight": n(0, 2),
        "rippleResponse.mouthWeight": n(0, 2), "rippleResponse.rainWeight": n(0, 2),
        "rippleResponse.nibbleWeight": n(0, 2), "rippleResponse.gooseWeight": n(0, 2),
    }),
    **prefixed("duckweed.shadow", surface_shadow()),
    "duckweed.palettes": items(16, {"base": WHITE, "light": WHITE, "shade": WHITE, "center": WHITE}),
    "duckweed-patches": items(32, {"x": 0, "y": 0, "radius": 20, "count": 20, "phase": 0, "palette": 0},
                              count_from="/duckweed/visiblePatchCount"),
    **prefixed("duckweed-patches[]", {
        "x": n(-80, 560), "y": n(-80, 350), "radius": n(1, 100), "count": w(0, 250), "phase": n(-TAU, TAU),
        "palette": index_of("/duckweed/palettes"),
    }),

    # butterflies
    "butterflies": effect("butterflies:keep"),
    **prefixed("butterflies", {
        "visibleCount": w(0, 12), "edgeMargin": n(0, 100), "bodyLength": n(0, 20), "bodyWidth": n(0, 5),
        "headRadius": n(0, 5), "wingLength": n(0, 20), "wingWidth": n(0, 20), "wingSpotRadius": n(0, 5),
        "minimumSpeed": n(0, 100), "maximumSpeed": n(0, 100), "flowerApproachSpeed": n(0, 100),
        "turnResponsiveness": n(0, 20), "wanderTargetDistance": n(0, 300), "wanderTargetTurnRange": n(0, TAU),
        "randomTurnInterval": n(0, 30), "randomTurnAngle": n(0, TAU), "sharpTurnChance": n(0, 1),
        "sharpTurnAngle": n(0, TAU), "turnSmoothing": n(0, 20), "curvedFlightStrength": n(0, 5),
        "curvedFlightFrequency": n(0, 10), "speedVariation": n(0, 2), "flowerArrivalRadius": n(0, 50),
        "flowerOrbitRadius": n(0, 50), "flowerOrbitSpeed": n(0, 10), "wanderDuration": n(0, 60),
        "flowerVisitDuration": n(0, 60), "flowerRestDuration": n(0, 60), "flowerVisitChance": n(0, 1),
        "flapSpeed": n(0, 100), "driftAmount": n(0, 10),
        "shadow.opacity": n(0, 1), "shadow.offset.x": n(-20, 20), "shadow.offset.y": n(-20, 20),
        "shadow.scale": n(0, 3),
    }),
    "butterflies.palettes": items(16, {"wing": WHITE, "wingLight": WHITE, "accent": WHITE, "body": WHITE}),
    "butterfly-spawns": items(24, {"x": 0, "y": 0, "phase": 0, "palette": 0},
                              count_from="/butterflies/visibleCount", effect="butterflies:respawn"),
    **prefixed("butterfly-spawns[]", {
        "x": n(-80, 560), "y": n(-80, 350), "phase": n(-TAU, TAU), "palette": index_of("/butterflies/palettes"),
    }),

    # frog
    "frog": effect("frog:refresh"),
    **prefixed("frog", {
        "visitMinutes": n(0.05, 240), "stayMinutes": n(0.05, 60), "size": n(6, 18), "minPadRadius": n(4, 60),
        "padEdgeMargin": n(0, 80), "hopIntervalSeconds": n(3, 600), "hopRange": n(10, 300),
        "hopSeconds": n(0.1, 2), "leapSeconds": n(0.1, 2), "leapDistance": n(4, 60),
        "blinkSeconds": n(0.5, 30), "lookAroundSeconds": n(1, 60), "breathRate": n(0.1, 2),
        "disturbRadius": n(0.5, 10), "bumpMinStrength": n(0, 2), "bumpWobbleSeconds": n(0.1, 3),
        "bumpStartleChance": n(0, 1),
        "shadow.opacity": n(0, 1), "shadow.offsetX": n(-20, 20), "shadow.offsetY": n(-20, 20),
    }),

    # koi life
    **prefixed("koi-life", {
        "hunger.hoursUntilHungry": n(0.25, 24), "hunger.fillPerBite": n(0.01, 1),
        "memory.halfLifeDays": n(0.5, 60), "memory.sessionGapSeconds": n(5, 600), "memory.minSessions": w(1, 20),
        "memory.expectMinutes": n(0, 180),
        "spot.cooldownMinutes": n(0.1, 60), "spot.visitSeconds": n(2, 120), "spot.maxKoi": w(0, 20),
        "spot.maxKoiExpecting": w(0, 20),
        "graze.cooldownMinutes": n(0.1, 60), "graze.seconds": n(2, 120), "graze.gulpSeconds": n(0.2, 10),
        "graze.maxKoi": w(0, 20),
        "greeting.dayStartHour": w(0, 23), "greeting.miniAfterHours": n(0.5, 24), "greeting.miniKoi": n(1, 20),
        "favourites.strength": n(1, 10), "favourites.cooldownMinutes": n(0.1, 60),
        "favourites.seconds": n(2, 180),
        "ripples.ambientSlots": w(0, 64),
    }),

    # visitors
    **prefixed("visitors", {
        "minutesBetween": n(0.5, 120),
        "ball.stayMinutes": n(0.2, 60), "ball.radius": n(3, 24), "ball.drag": n(0.05, 3),
        "ball.restitution": n(0, 1), "ball.flickRadius": n(5, 150), "ball.flickSpeed": n(5, 300),
        "ball.crowdShare": n(0, 1), "ball.centreBias": n(0, 1), "ball.edgePull": n(0, 30),
        "goose.stayMinutes": n(0.2, 60), "goose.length": n(14, 90), "goose.speed": n(2, 40),
        "goose.maxFollowers": w(0, 48), "goose.crowdSpread": n(0.2, 2),
    }),

    # light and air
    **prefixed("sparkles", {
        "starCount": w(0, 600), "starBrightness": n(0, 1), "starPulse": n(0, 1), "twinkleCount": w(0, 80),
        "twinkleSize": n(1, 14), "twinkleSeconds": n(0.5, 20), "seed": w(1, 9999),
    }),
    # Light, the fireflies' glow and the cloud shadows are part of the pond's
    # look, which the running pond blends to only when told.
    "light": effect("water"),
    "light.koiShare": n(0, 1),
    "fireflies.count": w(0, 40),
    "fireflies.color": effect("water"),
    "fireflies.brightness": n(0, 1, effect="water"),
    "fireflies.glowSize": n(0, 24),
    "fireflies.lifeSeconds": n(1, 60),
    "cloud-shadows": effect("water"),
    **prefixed("cloud-shadows", {
        "strength": n(0, 1), "coverage": n(0, 1), "size": n(1, 4000), "softness": n(0, 1), "speed": n(0, 200),
        "direction": n(-360, 360), "sunLift": n(0, 1),
    }),

    # painted scenes
    **prefixed("canopy", {"seed": w(0, SEED_MAX), "cover": n(0.3, 1.5), "raisedLeaves": w(0, 64),
                          "flowers": w(0, 64), "absorption": n(0, 10)}),
    **prefixed("autumn", {"seed": w(0, SEED_MAX), "cover": n(0.3, 1.5), "absorption": n(0, 10),
                          "leafSway": n(0, 5)}),
    **prefixed("sky-pool", {"seed": w(0, SEED_MAX), "cover": n(0.3, 1.5), "absorption": n(0, 10)}),
}


class Builder:
    def __init__(self, table):
        self.table = table
        self.used = set()

    def rule(self, path):
        self.used.add(path)
        return self.table.get(path, {})

    @staticmethod
    def _bounds(rule, path):
        if "min" not in rule or "max" not in rule:
            raise SystemExit(f"{path}: a number needs bounds")
        return {"minimum": rule["min"], "maximum": rule["max"]}

    def node(self, path, value):
        rule = self.rule(path)
        kind = rule.get("kind")
        if kind == "index":
            node = {"x-kind": "index", "type": "integer", "minimum": 0, "x-index-of": rule["of"]}
        elif kind == "choice":
            node = {"x-kind": "choice", "oneOf": [{"const": option} for option in rule["options"]]}
        elif isinstance(value, bool):
            node = {"x-kind": "bool", "type": "boolean"}
        elif isinstance(value, str) and value.startswith("#") and len(value) == 7:
            node = {"x-kind": "color", "type": "string", "pattern": "^#[0-9a-fA-F]{6}$"}
        elif isinstance(value, str):
            node = {"x-kind": "text", "type": "string"}
        elif isinstance(value, (int, float)):
            node = {"x-kind": "num", "type": "integer" if rule.get("whole") else "number",
                    **self._bounds(rule, path)}
        elif isinstance(value, list) and "most" not in rule and value \
                and all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value):
            if len(value) not in (2, 3):
                raise SystemExit(f"{path}: a list of numbers is a pair or a triple")
            word = kind or ("range" if len(value) == 2 else "rgb")
            node = {"x-kind": word, "type": "array", "items": {"type": "number", **self._bounds(rule, path)},
                    "minItems": len(value), "maxItems": len(value)}
        elif isinstance(value, list):
            return self.list_node(path, value, rule)
        elif isinstance(value, dict):
            node = {"type": "object", "additionalProperties": False,
                    "properties": {key: self.node(f"{path}.{key}" if path else key, item)
                                   for key, item in value.items()}}
            if "effect" in rule:
                node = {"x-effect": rule["effect"], **node}
            return node
        else:
            raise SystemExit(f"{path}: no kind for {value!r}")
        if "effect" in rule:
            node["x-effect"] = rule["effect"]
        node["default"] = value
        return node

    def list_node(self, path, value, rule):
        if "most" not in rule:
            raise SystemExit(f"{path}: a list needs its most items")
        if len(value) > rule["most"]:
            raise SystemExit(f"{path}: more default items than it keeps")
        item = self.node(f"{path}[]", rule["item"])
        node = {"x-kind": "collection"}
        if "effect" in rule:
            node["x-effect"] = rule["effect"]
        if "count" in rule:
            node["x-count-from"] = rule["count"]
        node["anyOf"] = [{"type": "array", "maxItems": rule["most"], "items": item}]
        node["default"] = value
        return node


def build(defaults):
    builder = Builder(TABLE)
    settings = builder.node("", defaults)
    settings["required"] = list(defaults)
    # The mood overlays hold only some of the calm keys; every other entry
    # must meet a setting, so that a misspelt path cannot go unnoticed.
    unused = sorted(path for path in set(TABLE) - builder.used
                    if not path.startswith(("koi.playfulMood.", "koi.feedingMood.")))
    if unused:
        raise SystemExit("settings the defaults do not hold: " + ", ".join(unused))
    return {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "$comment": "Written by scripts/library/make_schema.py from defaults.json; edit that script.",
        "title": "Quorel scene settings",
        "$ref": "#/$defs/settings",
        "$defs": {"settings": settings},
    }


USAGE = "usage: scripts/library/make_schema.py [--check]"


def main():
    args = sys.argv[1:]
    if args not in ([], ["--check"]):
        print(USAGE, file=sys.stderr)
        sys.exit(2)
    check = args == ["--check"]
    with open(DEFAULTS, encoding="utf-8") as file:
        defaults = json.load(file)
    # Editors validate the file against the schema; the library ignores it.
    defaults.pop("$schema", None)
    text = jsonfmt.dumps(build(defaults)) + "\n"
    if check:
        with open(SCHEMA, encoding="utf-8") as file:
            if file.read() != text:
                raise SystemExit("library/settings.schema.json is out of date: run scripts/library/make_schema.py")
        return
    with open(SCHEMA, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main()
