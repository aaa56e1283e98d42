-- Data for first-post.jinja2.
function GET(req)
  local paragraphs = {
    "Kiln serves a folder. Every request reads the files again, so this page changes as soon as you save it.",
    "The layout lives one level up and is reached as ../_layout.jinja2; its include of the navigation is looked up next to this page.",
  }
  local words = 0
  for _, p in ipairs(paragraphs) do
    for _ in p:gmatch("%S+") do words = words + 1 end
  end
  return 200, {
    post = { title = "A first post", date = "2026-12-16", tags = { "kiln", "templates" },
             paragraphs = paragraphs, words = words },
  }
end
