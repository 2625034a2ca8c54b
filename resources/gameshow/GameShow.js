// The game detail page. The client fills it by calling the operations of RES; the page calls the
// client back through window.external. Every text that comes from the client or a service is put
// into the page as text, never as markup, and only http(s) addresses become links: this page may
// call the client, so nothing it shows may add script to it.
"use strict";

var RES = (function () {
    var kTabs = { raiders: 1, modifier: 2, tool: 3, patch: 4 };
    var kTabNames = { raiders: "攻略", modifier: "修改器", tool: "工具", patch: "补丁" };

    function byId(id) { return document.getElementById(id); }

    function clear(element) {
        while (element.firstChild) element.removeChild(element.firstChild);
        return element;
    }

    function text(value) { return value === undefined || value === null ? "" : String(value); }

    function element(tag, className, content) {
        var e = document.createElement(tag);
        if (className) e.className = className;
        if (content !== undefined) e.textContent = text(content);
        return e;
    }

    function safeUrl(url) {
        url = text(url);
        return /^https?:\/\//i.test(url) ? url : "";
    }

    function external() { return window.external || {}; }

    function call(method) {
        var args = Array.prototype.slice.call(arguments, 1);
        var ext = external();
        if (typeof ext[method] === "function") ext[method].apply(ext, args);
    }

    // A link that runs `action` instead of going anywhere.
    function actionLink(content, action) {
        var a = element("a", "", content);
        a.href = "#";
        a.onclick = function (event) {
            event.preventDefault();
            action(a);
        };
        return a;
    }

    function rows(data) { return Array.isArray(data) ? data : []; }

    function emptyText(target, message) { target.appendChild(element("div", "none", message)); }

    // Whole days, hours and minutes of `seconds`, each only when not zero; the seconds left over
    // are dropped. A fragment of spans and unit texts; empty for a missing or negative value.
    function formatSeconds(seconds) {
        var fragment = document.createDocumentFragment();
        var s = Number(seconds);
        if (seconds === undefined || seconds === null || seconds === "" || !isFinite(s) || s < 0) return fragment;
        s = Math.floor(s);
        var parts = [[Math.floor(s / 86400), "天"], [Math.floor((s % 86400) / 3600), "小时"], [Math.floor((s % 3600) / 60), "分钟"]];
        parts.forEach(function (part) {
            if (part[0] === 0) return;
            fragment.appendChild(element("span", "", part[0]));
            fragment.appendChild(document.createTextNode(part[1]));
        });
        return fragment;
    }

    function avatarUrl(uid, size) {
        var host = document.documentElement.getAttribute("data-user-host") || "";
        return host + "/avatar.php?uid=" + encodeURIComponent(text(uid)) + "&size=" + size;
    }

    function communityLink(uid, child) {
        var a = actionLink("", function () { call("SkipUserCommunity", Number(uid)); });
        a.appendChild(child);
        return a;
    }

    function switchTab(number) {
        for (var i = 1; i <= 5; ++i) {
            byId("one" + i).classList.toggle("current", i === number);
            byId("con_one_" + i).classList.toggle("current", i === number);
        }
    }

    function resourceRow(row) {
        var li = element("li");
        var title = text(row.title);
        if (row.type === "tool") {
            li.appendChild(actionLink(title, function () { call("RunTool", Number(row.id), RES.gid); }));
            return li;
        }
        var url = safeUrl(row.url);
        if (!url) {
            li.textContent = title;
            return li;
        }
        var a = element("a", "", title);
        a.href = url;
        a.target = "_blank";
        if (row.type === "raiders") {
            a.onclick = function () { call("ViewRaiders", Number(row.id), RES.gid, a.textContent, a.href); };
        }
        li.appendChild(a);
        return li;
    }

    function showRows(target, list) {
        clear(target);
        if (!list.length) {
            target.textContent = "暂无数据";
            return;
        }
        var ul = element("ul", "resourceList");
        list.forEach(function (row) { ul.appendChild(resourceRow(row)); });
        target.appendChild(ul);
    }

    // Keyboard help is shown as text; its line breaks (written as <br> or new lines) are kept.
    function showKeyboards(help) {
        var target = clear(byId("keyboards"));
        text(help).split(/<br\s*\/?>|\r?\n/i).forEach(function (line, i) {
            if (i > 0) target.appendChild(document.createElement("br"));
            target.appendChild(document.createTextNode(line));
        });
    }

    var res = {
        gid: 0,

        initGameInfo: function (gid, gameInfo, runtime, tools, raiders) {
            var info = gameInfo || {};
            res.gid = gid;
            var heading = byId("gameName");
            heading.textContent = text(info.name);
            heading.title = text(info.name);
            var logo = byId("gameLogo");
            if (info.logo) logo.src = info.logo; else logo.removeAttribute("src");
            var run = function (event) {
                if (event) event.preventDefault();
                call("RunGame", res.gid);
            };
            byId("buttonRunGame").onclick = run;
            byId("gameLogoLink").onclick = run;
            switchTab(1);
            // A game without a background must not keep the one of the game shown before.
            document.body.style.backgroundImage = info.background ? "url(\"" + encodeURI(info.background) + "\")" : "";
            res.makeToolsLs(tools);
            res.makeRaidersLs(raiders);
            showKeyboards(info.keyboards);
        },

        gamePlayTime: function (seconds, times) {
            var target = clear(byId("gamePlayTime"));
            if (!(Number(seconds) > 60)) {
                target.textContent = "刚刚开始玩哦";
                return;
            }
            target.appendChild(document.createTextNode("已启动："));
            target.appendChild(element("span", "", times));
            target.appendChild(document.createTextNode("次"));
            target.appendChild(document.createElement("br"));
            target.appendChild(document.createTextNode("已运行："));
            target.appendChild(formatSeconds(seconds));
        },

        showGameResource: function (data, type) {
            if (kTabs[type]) {
                showRows(byId("con_one_" + kTabs[type]), rows(data).map(function (row) {
                    return { id: row.id, title: row.title, url: row.url, type: type };
                }));
                return;
            }
            // Resources of every kind at once: all of them go into the guides tab, each title
            // marked with its kind.
            var all = [];
            Object.keys(data || {}).forEach(function (kind) {
                rows(data[kind]).forEach(function (row) {
                    var name = kTabNames[kind] || kind;
                    all.push({ id: row.id, title: "[" + name + "] " + text(row.title), url: row.url, type: kind });
                });
            });
            showRows(byId("con_one_1"), all);
        },

        showUserRank: function (data) {
            var target = clear(byId("userRank"));
            var list = rows(data);
            if (!list.length) {
                target.appendChild(element("li", "none", "虚位以待"));
                return;
            }
            list.forEach(function (row, i) {
                var li = element("li", "top" + (i + 1));
                var img = element("img");
                img.src = avatarUrl(row.uid, "small");
                img.alt = "";
                li.appendChild(communityLink(row.uid, img));
                li.appendChild(communityLink(row.uid, element("span", "name", row.username)));
                var time = element("span", "time", "玩了");
                time.appendChild(formatSeconds(row.onlinec));
                li.appendChild(time);
                target.appendChild(li);
            });
        },

        userPlayNow: function (data) {
            var target = clear(byId("userPlayNow"));
            var list = rows(data);
            if (!list.length) {
                target.textContent = "暂无数据";
                return;
            }
            list.forEach(function (row) {
                var block = element("div", "player");
                var img = element("img");
                img.src = avatarUrl(row.uid, "middle");
                img.width = 70;
                img.height = 68;
                img.alt = "";
                block.appendChild(communityLink(row.uid, img));
                block.appendChild(communityLink(row.uid, element("span", "name", row.username)));
                var time = element("div", "time", "玩了 ");
                time.appendChild(formatSeconds(row.onlinec));
                block.appendChild(time);
                target.appendChild(block);
            });
        },

        makeToolsLs: function (data) {
            var target = clear(byId("toolsListNear"));
            var list = rows(data);
            if (!list.length) return emptyText(target, "(无工具信息)");
            list.forEach(function (row) {
                target.appendChild(actionLink(row.name, function () { call("RunTool", Number(row.id), res.gid); }));
            });
        },

        makeRaidersLs: function (data) {
            var target = clear(byId("raidersListNear"));
            var list = rows(data);
            if (!list.length) return emptyText(target, "(无攻略浏览记录)");
            list.forEach(function (row) {
                var url = safeUrl(row.url);
                if (!url) return target.appendChild(element("div", "none", row.title));
                var a = element("a", "", row.title);
                a.href = url;
                a.target = "_blank";
                target.appendChild(a);
            });
        },

        formatSeconds: formatSeconds,
    };

    document.addEventListener("DOMContentLoaded", function () {
        for (var i = 1; i <= 5; ++i) {
            (function (number) {
                byId("one" + number).onclick = function () { switchTab(number); };
            })(i);
        }
        switchTab(1);
    });
    return res;
})();
window.RES = RES;
