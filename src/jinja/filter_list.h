#pragma once

// The built-in filter functions, defined across filters.cpp (text and numbers),
// filters_seq.cpp (sequences and mappings) and filters_html.cpp (markup, URLs, JSON), and
// gathered into one table in filters.cpp.

#include "jinja/builtins.h"

namespace kiln::jinja::filters {

#define KILN_FILTER(name) Value name(Context& ctx, const Value& input, Args& args)

// text and numbers
KILN_FILTER(abs);
KILN_FILTER(capitalize);
KILN_FILTER(center);
KILN_FILTER(defaultValue);
KILN_FILTER(filesizeformat);
KILN_FILTER(toFloat);
KILN_FILTER(format);
KILN_FILTER(indent);
KILN_FILTER(toInt);
KILN_FILTER(lower);
KILN_FILTER(replace);
KILN_FILTER(round);
KILN_FILTER(string);
KILN_FILTER(title);
KILN_FILTER(trim);
KILN_FILTER(truncate);
KILN_FILTER(upper);
KILN_FILTER(wordcount);
KILN_FILTER(wordwrap);

// sequences and mappings
KILN_FILTER(attr);
KILN_FILTER(batch);
KILN_FILTER(dictsort);
KILN_FILTER(first);
KILN_FILTER(groupby);
KILN_FILTER(items);
KILN_FILTER(join);
KILN_FILTER(last);
KILN_FILTER(length);
KILN_FILTER(list);
KILN_FILTER(map);
KILN_FILTER(max);
KILN_FILTER(min);
KILN_FILTER(random);
KILN_FILTER(reject);
KILN_FILTER(rejectattr);
KILN_FILTER(reverse);
KILN_FILTER(select);
KILN_FILTER(selectattr);
KILN_FILTER(slice);
KILN_FILTER(sort);
KILN_FILTER(sum);
KILN_FILTER(unique);

// markup, URLs, JSON
KILN_FILTER(escape);
KILN_FILTER(forceescape);
KILN_FILTER(pprint);
KILN_FILTER(safe);
KILN_FILTER(striptags);
KILN_FILTER(tojson);
KILN_FILTER(urlencode);
KILN_FILTER(urlize);
KILN_FILTER(xmlattr);

#undef KILN_FILTER

}  // namespace kiln::jinja::filters
