#pragma once
// Membership in a comma-separated list of names, as the name fields of panels hold them: exact
// and case-sensitive, blanks around the commas are part of the names.

// "," + name + "," occurs in "," + list + ","; an empty or missing list holds nothing, and an
// empty element ("A,,B", a trailing comma) names nothing.
bool NameInCommaList(const char* name, const char* list);
