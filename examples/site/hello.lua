-- A script page answered with a template: GET /hello?name=Kiln
local greet = require("_lib.greet")

function GET(req)
  local name = req.query.name
  if type(name) ~= "string" or name == "" then name = "there" end
  return 200, {
    template = "_hello.jinja2",
    greeting = greet.phrase(name),
    method = req.method,
    agent = req.headers["user-agent"] or "an unnamed client",
  }, { ["Cache-Control"] = "no-store" }
end
