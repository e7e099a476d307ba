-- Turns a page of docs/ into a manual page: the document's own title line
-- gives way to the NAME section, the other headings move up one level
-- (## becomes .SH, ### becomes .SS), and section headings are upper case,
-- as man pages have them.  Tables become tagged paragraphs, a row each: a
-- table of four columns does not fit the 80 columns of a terminal, and
-- groff cannot break the long keys inside a narrow column.
local function upper(inlines)
  return pandoc.walk_inline(pandoc.Span(inlines), {
    Str = function(s) return pandoc.Str(s.text:upper()) end,
  }).content
end

local function cell_inlines(cell)
  return pandoc.utils.blocks_to_inlines(cell.contents)
end

local function is_empty(inlines)
  return #inlines == 0 or pandoc.utils.stringify(pandoc.Span(inlines)) == ""
end

local function table_to_tags(tbl)
  local headings = {}
  for _, row in ipairs(tbl.head.rows) do
    for i, cell in ipairs(row.cells) do headings[i] = cell_inlines(cell) end
  end
  local items = {}
  for _, body in ipairs(tbl.bodies) do
    for _, row in ipairs(body.body) do
      local term = cell_inlines(row.cells[1])
      local paras = {}
      for i = 2, #row.cells do
        local line = {}
        if headings[i] and not is_empty(headings[i]) then
          line = {pandoc.Emph(headings[i]), pandoc.Str(":"), pandoc.Space()}
        end
        for _, x in ipairs(cell_inlines(row.cells[i])) do table.insert(line, x) end
        table.insert(paras, pandoc.Para(line))
      end
      table.insert(items, {term, {paras}})
    end
  end
  return pandoc.DefinitionList(items)
end

function Pandoc(doc)
  local blocks = {}
  local dropped = false
  for _, b in ipairs(doc.blocks) do
    if b.t == "Header" and b.level == 1 and not dropped then
      dropped = true
    elseif b.t == "Header" then
      b.level = math.max(1, b.level - 1)
      if b.level == 1 then b.content = upper(b.content) end
      table.insert(blocks, b)
    elseif b.t == "Table" then
      table.insert(blocks, table_to_tags(b))
    elseif b.t ~= "RawBlock" then
      table.insert(blocks, b)
    end
  end
  local name = pandoc.utils.stringify(doc.meta.name or "")
  if name ~= "" then
    table.insert(blocks, 1, pandoc.Para({pandoc.Str(name)}))
    table.insert(blocks, 1, pandoc.Header(1, {pandoc.Str("NAME")}))
  end
  return pandoc.Pandoc(blocks, doc.meta)
end
