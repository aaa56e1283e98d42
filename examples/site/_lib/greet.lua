-- A project module: require("_lib.greet") returns what this file puts in _M.
_M = {
  phrase = function(name)
    return "Hello, " .. name .. "!"
  end,
}
