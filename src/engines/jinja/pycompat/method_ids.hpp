// Numbers of the Python methods callable from templates, shared by the
// lookup (builtins/methods.cpp) and the files that carry the methods out (internal).
#pragma once

namespace tessil::jinja {

enum Method : int {
  // str
  Split, Rsplit, Strip, Lstrip, Rstrip, Startswith, Endswith, Upper, Lower, Title, Capitalize, Replace, Find,
  Rfind, CountSub, Join, Format, Isdigit, Isalpha, Isalnum, Isspace, Islower, Isupper, Splitlines,
  Casefold, Center, Expandtabs, IndexSub, Isascii, Isdecimal, Isidentifier, Isnumeric, Isprintable, Istitle,
  Ljust, Partition, Removeprefix, Removesuffix, Rindex, Rjust, Rpartition, Swapcase, Zfill, FormatMap,
  // dict
  Items, Keys, Values, Get, MapCopy, Fromkeys,
  // list and tuple
  CountItem, IndexItem, ListCopy,
  // loop
  Cycle, Changed,
};

}  // namespace tessil::jinja
