// The job settings a request may ask for (app/printer/request_checks.h):
// what the printer lacks is named, so that the request is refused with it
// as client-error-attributes-or-values-not-supported.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/printer/request_checks.h"

namespace {

using Build = std::function<void(ipp_t*)>;

void scale(ipp_t* r, int percent) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "zebu-scale", percent); }
void keyword(ipp_t* r, const char* name, const char* value) {
  ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
}
void mediaCol(ipp_t* r, const char* type) {
  ipp_t* col = ippNew();
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, type);
  ippAddCollection(r, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
}

}  // namespace

TEST(RequestChecks, TheJobSettingThePrinterLacksIsNamed) {
  const struct {
    const char* what;
    Build build;
    const char* unsupported;  // the attribute named, or nullptr
  } cases[] = {
      {"nothing asked", [](ipp_t*) {}, nullptr},
      {"zebu-scale 50", [](ipp_t* r) { scale(r, 50); }, nullptr},
      {"zebu-scale 150", [](ipp_t* r) { scale(r, 150); }, nullptr},
      {"zebu-scale 49", [](ipp_t* r) { scale(r, 49); }, "zebu-scale"},
      {"zebu-scale 151", [](ipp_t* r) { scale(r, 151); }, "zebu-scale"},
      {"zebu-scale 0", [](ipp_t* r) { scale(r, 0); }, "zebu-scale"},
      {"zebu-scale as a keyword", [](ipp_t* r) { keyword(r, "zebu-scale", "100"); }, "zebu-scale"},
      {"two zebu-scale values",
       [](ipp_t* r) {
         ipp_attribute_t* a = ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "zebu-scale", 100);
         ippSetInteger(r, &a, 1, 120);
       },
       "zebu-scale"},
      {"zebu-screen fine", [](ipp_t* r) { keyword(r, "zebu-screen", "fine"); }, nullptr},
      {"zebu-screen coarse", [](ipp_t* r) { keyword(r, "zebu-screen", "coarse"); }, nullptr},
      {"zebu-screen grainy", [](ipp_t* r) { keyword(r, "zebu-screen", "grainy"); }, "zebu-screen"},
      {"zebu-screen empty", [](ipp_t* r) { keyword(r, "zebu-screen", ""); }, "zebu-screen"},
      {"zebu-screen Fine", [](ipp_t* r) { keyword(r, "zebu-screen", "Fine"); }, "zebu-screen"},
      {"zebu-screen as an integer",
       [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "zebu-screen", 1); }, "zebu-screen"},
      {"media-type cardstock", [](ipp_t* r) { keyword(r, "media-type", "cardstock"); }, nullptr},
      {"media-type photographic", [](ipp_t* r) { keyword(r, "media-type", "photographic"); }, "media-type"},
      {"media-col with cardboard", [](ipp_t* r) { mediaCol(r, "cardboard"); }, nullptr},
      {"media-col with transparency", [](ipp_t* r) { mediaCol(r, "transparency"); }, "media-col"},
      {"a good scale and a bad screen",
       [](ipp_t* r) {
         scale(r, 100);
         keyword(r, "zebu-screen", "grainy");
       },
       "zebu-screen"},
  };
  for (const auto& c : cases) {
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    c.build(request);
    ipp_attribute_t* found = unsupportedJobAttribute(request);
    if (c.unsupported)
      EXPECT_TRUE(found && std::strcmp(ippGetName(found), c.unsupported) == 0)
          << c.what << ": " << (found ? ippGetName(found) : "nothing") << " named, " << c.unsupported << " expected";
    else
      EXPECT_EQ(found, nullptr) << c.what << ": " << ippGetName(found) << " named";
    ippDelete(request);
  }
}
