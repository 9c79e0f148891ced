/*
 * Gives each koi struct its reader::Record table, built by POND_RECORD from the struct's name and
 * the field-list macro beside it. The keys themselves are not written here: they live in those
 * lists, so a key is added or renamed there and this header follows. A new struct needs a line of
 * its own. Parts stand above the records named after them, and the text choices for PatchColor
 * come before all the tables.
 */
#pragma once
// Reader and writer tables of the koi records. Sources only: pulls in the
// JSON library.

#include "pond_settings/reader.hpp"
#include "pond_settings/types_koi.hpp"

#include "records_common.hpp"

// A patch's colour is a choice, read from its text; it must be known before
// the KoiPatch table is built.
template <>
struct pond_settings::reader::Variants<pond_settings::types::PatchColor> {
    // The array's size is deduced, so a new colour takes just one more row. The string_view is
    // spelled out because a bare literal would make the pair hold a char pointer instead.
    static constexpr std::array list = {
        std::pair{std::string_view("accent"), pond_settings::types::PatchColor::Accent},
        std::pair{std::string_view("marking"), pond_settings::types::PatchColor::Marking},
    };
};

// Order matters where one record holds another: C++ does not allow a template to be specialised
// after its first implicit use, so the table of a nested struct has to stand before anything that
// makes the compiler look it up. Keep a new part above its whole.
POND_RECORD(pond_settings::types, KoiGlow, POND_KOI_GLOW_FIELDS);
POND_RECORD(pond_settings::types, KoiShadow, POND_KOI_SHADOW_FIELDS);
POND_RECORD(pond_settings::types, KoiDepthLocalDistortion, POND_KOI_DEPTH_LOCAL_DISTORTION_FIELDS);
POND_RECORD(pond_settings::types, KoiDepth, POND_KOI_DEPTH_FIELDS);
POND_RECORD(pond_settings::types, KoiCollision, POND_KOI_COLLISION_FIELDS);
POND_RECORD(pond_settings::types, KoiLotusPads, POND_KOI_LOTUS_PADS_FIELDS);
POND_RECORD(pond_settings::types, KoiFeeding, POND_KOI_FEEDING_FIELDS);
POND_RECORD(pond_settings::types, KoiFoodWake, POND_KOI_FOOD_WAKE_FIELDS);
POND_RECORD(pond_settings::types, KoiFood, POND_KOI_FOOD_FIELDS);
POND_RECORD(pond_settings::types, KoiSwimming, POND_KOI_SWIMMING_FIELDS);
POND_RECORD(pond_settings::types, PivotTurn, POND_PIVOT_TURN_FIELDS);
POND_RECORD(pond_settings::types, KoiTurning, POND_KOI_TURNING_FIELDS);
POND_RECORD(pond_settings::types, KoiSpine, POND_KOI_SPINE_FIELDS);
POND_RECORD(pond_settings::types, KoiTail, POND_KOI_TAIL_FIELDS);
POND_RECORD(pond_settings::types, KoiStates, POND_KOI_STATES_FIELDS);
POND_RECORD(pond_settings::types, KoiSchooling, POND_KOI_SCHOOLING_FIELDS);
POND_RECORD(pond_settings::types, KoiCallResponseApproach, POND_KOI_CALL_RESPONSE_APPROACH_FIELDS);
POND_RECORD(pond_settings::types, KoiCallResponse, POND_KOI_CALL_RESPONSE_FIELDS);
// The mood records are types of their own, not reuses of KoiSwimming, KoiTurning and the others
// above, and each names its own list macro. When a key changes, check the mood lists as well.
POND_RECORD(pond_settings::types, KoiPlayfulMoodSwimming, POND_KOI_PLAYFUL_MOOD_SWIMMING_FIELDS);
POND_RECORD(pond_settings::types, KoiPlayfulMoodTurning, POND_KOI_PLAYFUL_MOOD_TURNING_FIELDS);
POND_RECORD(pond_settings::types, KoiPlayfulMoodSpine, POND_KOI_PLAYFUL_MOOD_SPINE_FIELDS);
POND_RECORD(pond_settings::types, KoiPlayfulMoodTail, POND_KOI_PLAYFUL_MOOD_TAIL_FIELDS);
POND_RECORD(pond_settings::types, KoiPlayfulMoodStates, POND_KOI_PLAYFUL_MOOD_STATES_FIELDS);
POND_RECORD(pond_settings::types, KoiPlayfulMoodSchooling, POND_KOI_PLAYFUL_MOOD_SCHOOLING_FIELDS);
POND_RECORD(pond_settings::types, KoiPlayfulMoodCallResponseApproach, POND_KOI_PLAYFUL_MOOD_CALL_RESPONSE_APPROACH_FIELDS);
POND_RECORD(pond_settings::types, KoiPlayfulMoodCallResponse, POND_KOI_PLAYFUL_MOOD_CALL_RESPONSE_FIELDS);
POND_RECORD(pond_settings::types, KoiPlayfulMood, POND_KOI_PLAYFUL_MOOD_FIELDS);
// This group mirrors the playful one except that it has no table for states.
POND_RECORD(pond_settings::types, KoiFeedingMoodSwimming, POND_KOI_FEEDING_MOOD_SWIMMING_FIELDS);
POND_RECORD(pond_settings::types, KoiFeedingMoodTurning, POND_KOI_FEEDING_MOOD_TURNING_FIELDS);
POND_RECORD(pond_settings::types, KoiFeedingMoodSpine, POND_KOI_FEEDING_MOOD_SPINE_FIELDS);
POND_RECORD(pond_settings::types, KoiFeedingMoodTail, POND_KOI_FEEDING_MOOD_TAIL_FIELDS);
POND_RECORD(pond_settings::types, KoiFeedingMoodSchooling, POND_KOI_FEEDING_MOOD_SCHOOLING_FIELDS);
POND_RECORD(pond_settings::types, KoiFeedingMoodCallResponseApproach, POND_KOI_FEEDING_MOOD_CALL_RESPONSE_APPROACH_FIELDS);
POND_RECORD(pond_settings::types, KoiFeedingMoodCallResponse, POND_KOI_FEEDING_MOOD_CALL_RESPONSE_FIELDS);
POND_RECORD(pond_settings::types, KoiFeedingMood, POND_KOI_FEEDING_MOOD_FIELDS);
POND_RECORD(pond_settings::types, Koi, POND_KOI_FIELDS);
POND_RECORD(pond_settings::types, KoiPalette, POND_KOI_PALETTE_FIELDS);
POND_RECORD(pond_settings::types, KoiPatch, POND_KOI_PATCH_FIELDS);
// The parts of the life settings, again listed ahead of KoiLife, which closes the header.
POND_RECORD(pond_settings::types, KoiLifeHunger, POND_KOI_LIFE_HUNGER_FIELDS);
POND_RECORD(pond_settings::types, KoiLifeMemory, POND_KOI_LIFE_MEMORY_FIELDS);
POND_RECORD(pond_settings::types, KoiLifeSpot, POND_KOI_LIFE_SPOT_FIELDS);
POND_RECORD(pond_settings::types, KoiLifeGraze, POND_KOI_LIFE_GRAZE_FIELDS);
POND_RECORD(pond_settings::types, KoiLifeGreeting, POND_KOI_LIFE_GREETING_FIELDS);
POND_RECORD(pond_settings::types, KoiLifeFavourites, POND_KOI_LIFE_FAVOURITES_FIELDS);
POND_RECORD(pond_settings::types, KoiLifeRipples, POND_KOI_LIFE_RIPPLES_FIELDS);
POND_RECORD(pond_settings::types, KoiLife, POND_KOI_LIFE_FIELDS);
