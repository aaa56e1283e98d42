-- Data for index.jinja2: the table this handler returns becomes the template's context.
function GET(req)
  return 200, {
    site_name = "Kiln example site",
    tagline = "Templates, scripts, Markdown and static files from one folder, read afresh on every request.",
    kinds = {
      { name = "Template pages", href = "/blog/first-post", file = "blog/first-post.jinja2",
        text = "Jinja2 templates with layouts, partials, macros and a data script like this one." },
      { name = "Markdown pages", href = "/guide", file = "guide.md",
        text = "CommonMark converted to HTML and rendered inside a layout named in a comment." },
      { name = "Script pages", href = "/hello?name=Kiln", file = "hello.lua",
        text = "Lua handlers named after the HTTP method, answering with a body or a template." },
      { name = "JSON", href = "/api", file = "api.lua",
        text = "A table returned by a handler is written as JSON." },
      { name = "Static files", href = "/static/style.css", file = "static/style.css",
        text = "Everything else is sent as it is, with ranges and conditional requests." },
    },
  }
end
