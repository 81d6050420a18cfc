#pragma once
// What the program tells the web-process extension: for each web view that carries the
// program's scripts, its page id, the scripts for every frame's documents and those for
// top-level documents only. Sent as the extension's start data and, to processes already
// running, as a message of this name with the same value.
inline constexpr char page_scripts_message[] = "kivo-page-scripts";
inline constexpr char page_scripts_type[] = "a(tasas)";
