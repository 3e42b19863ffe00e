// The table of HTML5's named character references (generated into
// html_entities.cpp by gen_html_entities.py). Only html_unescape.cpp reads
// it; everything else goes through html_entities.hpp.
#pragma once

#include <cstddef>

namespace tessil::jinja::html::entity_data {

// A name without its ';', marked when HTML5 also reads it without one, and
// its text in UTF-8. The text is held in place (no pointers), so the table
// needs no relocation when the library loads.
struct Entity {
  char name[32];
  char text[7];
  bool without_semicolon = false;
};

// Sorted by name.
extern const Entity kEntities[];
extern const std::size_t kEntityCount;

}  // namespace tessil::jinja::html::entity_data
