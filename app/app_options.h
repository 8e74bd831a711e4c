// What a job asks for, as PAPPL hands it over (its print options and the
// vendor attributes), turned into the job layer's JobOptions. Kept apart
// from PAPPL's callbacks so it can be checked on its own.
#pragma once

#include <string>

#include <pappl/pappl.h>

#include "base/job_options.h"

// The vendor attributes: the screen ("fine", or "coarse" for the 4x6
// coarse screen, which ignores darkness) and the scale in percent.
inline constexpr char kScreenAttr[] = "zebu-screen";
inline constexpr char kScaleAttr[] = "zebu-scale";
inline constexpr int kScaleMin = 50, kScaleMax = 150, kScaleStep = 10;

// The darkness level, 1 lightest .. 5 darkest: the printer's own setting
// (printer-darkness-configured, 0 .. 100, which the web interface sets) moved
// by half the job's print-darkness (-100 .. 100), in five bands of 20.
// With the setting at 50, print-darkness -100, -50, 0, 50, 100 give 1 .. 5.
int darknessLevel(int printDarkness, int configured);
// A percentage as text, to the nearest step of 10 within 50 .. 150; 1.0 for anything else.
double scaleRatio(const char* percent);
// The media type index of the printer's header: plain 0, thick 1, thin 2,
// card 3, envelope 4, thicker 5; anything unknown is plain.
int mediaTypeIndex(const char* pwgType);
// The PWG media type names, by index.
const char* mediaTypeName(int index);
// one-sided 0, two-sided-short-edge 1, two-sided-long-edge 2.
int duplexIndex(pappl_sides_t sides);

struct JobIdentity {
  int id = 0;
  std::string printer;
  // False when the client asked for uncollated copies: the printer makes them.
  bool collate = true;
};

// xResolution: the pages' horizontal resolution (1200 means 1200 x 600 dpi).
JobOptions jobOptionsFor(const pappl_pr_options_t& options, const JobIdentity& job, int xResolution);
