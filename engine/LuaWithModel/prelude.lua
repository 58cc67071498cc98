-- The prelude every script environment runs before its own scripts: the model proxy m, model trees,
-- parameter hooks multiplexed onto one native registration per parameter, deferred execution,
-- relation builders, error raising, include-once loading and thin wrappers around cpp.
-- Globals call each other through the global names, so a script that redefines one changes its callers.

-- Proxies -------------------------------------------------------------------------------------------

m = setmetatable({}, {
    __index = function(_, name) return get(name) end,
    __newindex = function(_, name, value) set(name, value) end,
})

cppProc = setmetatable({}, {
    __index = function(_, name)
        return function(...) return cpp:proc(name, ...) end
    end,
})

modelHooks = { __maxCount = 0 }
modelHooksFree = {}
doLaterQueue = {}

-- Model access --------------------------------------------------------------------------------------

-- A table is kept as name_1, name_2, ... with the marker text in the parameter of the name itself.
function getModelTreeValue(name)
    if not name or not cpp:objectExists(name) then
        return
    end
    local value = cpp:get(name)
    if value ~= "ModelTreeValueTableId" then
        return value
    end
    local tree = {}
    local index = 1
    while true do
        local element = getModelTreeValue(name .. "_" .. index)
        if element == nil then
            return tree
        end
        tree[index] = element
        index = index + 1
    end
end

-- Elements are written before the marker, so a hook on the tree's own parameter sees it complete.
function setModelTreeValue(name, value, doCreate, metaInfo)
    if not doCreate and (name == nil or not cpp:objectExists(name)) then
        return
    end
    if type(value) == "table" then
        for key, element in pairs(value) do
            if not setModelTreeValue(name .. "_" .. key, element, doCreate) then
                return
            end
        end
        assert(doCreate or cpp:get(name) == "ModelTreeValueTableId")
        if not doCreate then
            cpp:set(name, "") -- so that writing the marker again notifies
        end
        value = "ModelTreeValueTableId"
    end
    if doCreate then
        cpp:create(name, value)
        if metaInfo then
            if type(metaInfo) ~= "table" then
                throw("setModelTreeValue() metaInfo not table!")
            end
            for key, metaValue in pairs(metaInfo) do
                cpp:createMeta(name, key, metaValue)
            end
        end
    else
        cpp:set(name, value)
    end
    return true
end

local function nameText(name)
    if name == nil then
        return "(nil)"
    end
    return tostring(name)
end

function get(name)
    local value = getModelTreeValue(name)
    if value == nil then
        throw("get : Unknown model object! " .. nameText(name))
    end
    return value
end

function set(name, value, doCreate, metaInfo)
    if not setModelTreeValue(name, value, doCreate, metaInfo) then
        throw("set : Unknown model object! " .. nameText(name))
    end
end

function create(name, value, metaInfo)
    set(name, value, true, metaInfo)
    return nameToId(name)
end

function copy(src, dst)
    cpp:set(dst, cpp:get(src))
end

-- Bumps a float parameter so that its observers hear of it.
function invalidate(name)
    cpp:set(name, cpp:get(name) + 1)
end

function objectExists(name, ...)
    if not name then
        throw("objectExists() incorrect arg: nil")
    end
    if type(name) == "table" then
        local text = ""
        if type(serialize2) == "function" then
            text = serialize2(name)
        end
        throw("objectExists() incorrect arg type table:" .. text)
    end
    if string.sub(name, 1, 1) == " " then
        throw("objectExists() name begins w space:" .. name)
    end
    return cpp:objectExists(name, ...)
end

function getFlatFileList(domain, extension, flat)
    cpp:getFlatFileList(domain, extension, flat)
    local list = _getFlatFileListReturn
    _getFlatFileListReturn = nil
    return list
end

function getParamSet(...)
    cpp:getParamSet(...)
    return _getParamSetReturn
end

function createSyncSpecParam(name)
    create(name, "")
    return cpp:createRelationSpecParam(nameToId(name))
end

-- Hooks and deferred execution ----------------------------------------------------------------------

-- The lowest free slot of a table that counts its slots in __maxCount.
function allocateId(slots)
    local maxCount = slots.__maxCount
    if maxCount == nil then
        throw("LuaWithModel: __maxCount Expected")
    end
    for index = 1, maxCount do
        if slots[index] == nil then
            return index
        end
    end
    slots.__maxCount = maxCount + 1
    return maxCount + 1
end

function allocateHookEntry()
    local count = #modelHooksFree
    if count > 0 then
        local id = modelHooksFree[count]
        modelHooksFree[count] = nil
        return id
    end
    return allocateId(modelHooks)
end

-- Every hook of one parameter shares one listen id and one native registration.
function onChange(name, func, ...)
    if type(func) ~= "function" then
        throw("onChange func not a function: " .. nameText(name) .. ": " .. tostring(func))
    end
    local entry = modelHooks[name]
    if entry == nil then
        entry = { refCount = 0, __maxCount = 0 }
        modelHooks[name] = entry
    end
    local id = entry.id or allocateHookEntry()
    modelHooks[id] = name
    if entry.refCount == 0 then
        entry.id = id
        cpp:onChangeHook(name, id)
    end
    entry.refCount = entry.refCount + 1
    local slot = allocateId(entry)
    entry[slot] = { func, { ... } }
    return { id, slot }
end

function onChangeUnhook(ref)
    local id = ref[1]
    local name = modelHooks[id]
    if name == nil then
        alert("onChangeUnhook() modelName missing for ref" .. tostring(id))
        return
    end
    local entry = modelHooks[name]
    local slot = ref[2]
    -- A hook unhooked twice must not take a count that belongs to another live hook of the name.
    if entry[slot] == nil then
        return
    end
    entry[slot] = nil
    entry.refCount = entry.refCount - 1
    if entry.refCount == 0 then
        cpp:onChangeUnhook(id)
        entry.id = nil
        modelHooks[id] = nil
        modelHooksFree[#modelHooksFree + 1] = id
    end
end

-- Its own function, so that the profiler lists the native entry under its own name.
function luaModelChange(id)
    luaModelChange_(id)
end

function luaModelChange_(id)
    local entry = modelHooks[modelHooks[id]]
    if entry == nil then
        return
    end
    for slot = 1, entry.__maxCount do
        local hook = entry[slot]
        if hook then
            hook[1](unpack(hook[2]))
        end
    end
end

function doLater(func)
    doLaterQueue[#doLaterQueue + 1] = func
end

-- Functions queued while the queue runs wait for the next call.
function laterExecute()
    local queue = doLaterQueue
    doLaterQueue = {}
    for index = 1, #queue do
        queue[index]()
    end
    return #queue
end

-- Relation builders ---------------------------------------------------------------------------------

local function requireParam(name, text)
    if not objectExists(name) then
        throw(text .. nameText(name))
    end
end

function syncCopy(src, dst)
    requireParam(src, "syncCopy no such src param ")
    requireParam(dst, "syncCopy no such dst param ")
    return { "c", src, dst }
end

function syncAdd(a, b, dst)
    requireParam(a, "syncAdd no such a param ")
    requireParam(b, "syncAdd no such b param ")
    requireParam(dst, "syncAdd no such dst param ")
    return { "a", a, b, dst }
end

function syncFromTo(from, fromMin, fromMax, to, toMin, toMax, curve)
    requireParam(from, "syncFromTo no such from param ")
    requireParam(to, "syncFromTo no such to param ")
    return { "f", from, tonumber(fromMin), tonumber(fromMax), to, tonumber(toMin or 0), tonumber(toMax or 1),
        tonumber(curve or 0.5) }
end

function syncKnob2Gain(src, dst)
    requireParam(src, "syncKnob2Gain no such src param ")
    requireParam(dst, "syncKnob2Gain no such dst param ")
    return { "k", src, dst }
end

function syncGain2Knob(src, dst)
    requireParam(src, "syncGain2Knob no such src param ")
    requireParam(dst, "syncGain2Knob no such dst param ")
    return { "l", src, dst }
end

function syncSlider2Gain(src, dst)
    requireParam(src, "syncSlider2Gain no such src param ")
    requireParam(dst, "syncSlider2Gain no such dst param ")
    return { "s", src, dst }
end

function syncGain2Slider(src, dst)
    requireParam(src, "syncGain2Slider no such src param ")
    requireParam(dst, "syncGain2Slider no such dst param ")
    return { "t", src, dst }
end

-- Numbers are written as 32-bit two's complement hexadecimal, whatever the width of the runtime's long.
local function hex32(number)
    return string.format("%X", math.floor(number) % 4294967296)
end

-- Parameter names become their ids, numbers fixed point with 16 fraction bits.
function syncCommit(name, relations)
    local text = ""
    for _, item in pairs(relations) do
        text = text .. item[1] .. " "
        for index = 2, #item do
            local element = item[index]
            if type(element) == "string" then
                text = text .. hex32(nameToId(element)) .. " "
            else
                text = text .. hex32(element * 65536) .. " "
            end
        end
    end
    m[name] = text
end

-- Errors and evaluation -----------------------------------------------------------------------------

function throw(...)
    trace(debug.traceback())
    return cpp:luaThrow(...)
end

function eval(text, from)
    local chunk, message = loadstring(text)
    if not chunk then
        throw("\n" .. (from or string.sub(text, 1, 500)) .. " " .. message)
    end
    local ok, result = pcall(chunk)
    if not ok then
        throw("\n" .. (from or text) .. " " .. tostring(result))
    end
    return result
end

-- Runs a script of the "app" domain once; later calls return what the first run gave (true for nothing).
function INCLUDE(file)
    local marker = file .. "_inited"
    local done = rawget(_G, marker)
    if done ~= nil then
        return done
    end
    local result = eval(cpp:getTextResource("app", file, true, true), "INCLUDE " .. file)
    if not result then
        result = true
    end
    rawset(_G, marker, result)
    return result
end

-- System wrappers -----------------------------------------------------------------------------------

-- The text, then ": " and each further value up to the first nil.
local function joinValues(text, ...)
    local joined = tostring(text)
    for index = 1, select("#", ...) do
        local value = select(index, ...)
        if value == nil then
            break
        end
        joined = joined .. ": " .. tostring(value)
    end
    return joined
end

function alert(text, ...)
    cpp:alert(joinValues(text, ...))
end

function trace(text, ...)
    return cpp:trace(joinValues(text, ...))
end

function textEditDialog(text, title, func)
    local edited = cpp:textEditDialog(text, title)
    m.MouseDown = 0
    m.RMouseDown = 0
    m.MMouseDown = 0
    func(edited)
end

function breakpoint(...)
    return cpp:debug(...)
end

function luaTraceEnable(on)
    cpp:luaDebugHookEnable(1, on)
end

function luaCallstackEnable(on)
    cpp:luaDebugHookEnable(2, on)
end

function luaProfileEnable(on)
    cpp:luaDebugHookEnable(3, on)
end

function getWrapperType(...)
    return cppProc.getWrapperType(...)
end

-- Resource wrappers: an empty domain is refused here, a nil one by cpp ---------------------------------

function getTextResource(domain, ...)
    if domain == "" then
        throw("getTextResource() no domain!")
    end
    return cpp:getTextResource(domain, ...)
end

function saveTextResource(domain, ...)
    if domain == "" then
        throw("saveTextResource() no domain!")
    end
    return cpp:saveTextResource(domain, ...)
end

function removeResource(domain, ...)
    if domain == "" then
        throw("removeResource() no domain!")
    end
    return cpp:removeResource(domain, ...)
end

function resourceExists(domain, ...)
    if domain == "" then
        throw("resourceExists() no domain!")
    end
    return cpp:resourceExists(domain, ...)
end

function isResourceLocked(domain, ...)
    if domain == "" then
        throw("isResourceLocked() no domain!")
    end
    return cpp:isResourceLocked(domain, ...)
end

function getResourceSize(domain, ...)
    if domain == "" then
        throw("getResourceSize() no domain!")
    end
    return cpp:getResourceSize(domain, ...)
end

function getResourceModifiedTime(domain, ...)
    if domain == "" then
        throw("getResourceModifiedTime() domain!")
    end
    return cpp:getResourceModifiedTime(domain, ...)
end

function getResourceHash(domain, ...)
    if domain == "" then
        throw("getResourceHash() no domain!")
    end
    return cpp:getResourceHash(domain, ...)
end

-- Plain forwards -----------------------------------------------------------------------------------

function truncToFloat(...)
    return cpp:truncToFloat(...)
end

function flushModelSync(...)
    return cpp:flushModelSync(...)
end

function flushCustomObserver(...)
    return cpp:flushCustomObserver(...)
end

function proc(...)
    return cpp:proc(...)
end

function nameToId(...)
    return cpp:nameToId(...)
end

function traceEnable(...)
    return cpp:traceEnable(...)
end

function clearCache(...)
    return cpp:clearCache(...)
end

function modelDebugDump(...)
    return cpp:modelDebugDump(...)
end
