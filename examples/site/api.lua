-- A JSON endpoint. GET lists the notes kept in _data/notes.txt (one per line, hidden from URLs);
-- POST adds one from a JSON body such as {"text": "buy milk"}.
local json_type = { ["Content-Type"] = "application/json" }
local store = "_data/notes.txt"

local function read_notes()
  local notes = {}
  for line in fs.read(store):gmatch("[^\n]+") do
    notes[#notes + 1] = line
  end
  return notes
end

function GET(req)
  local notes = read_notes()
  return 200, { count = #notes, notes = notes }, json_type
end

function POST(req)
  local note, err = req.json()
  if err then
    return 400, { error = err }, json_type
  end
  if type(note) ~= "table" or type(note.text) ~= "string" or note.text:find("\n") then
    return 422, { error = "expected an object with a one-line text field" }, json_type
  end
  local notes = read_notes()
  notes[#notes + 1] = note.text
  local ok, werr = fs.write(store, table.concat(notes, "\n") .. "\n")
  if not ok then
    return 500, { error = werr }, json_type
  end
  return 201, { count = #notes, saved = note.text }, json_type
end
