<?xml version="1.0" encoding="UTF-8"?>
<!--
  Templates shared by the two run-log stylesheets: the page head with its
  theme, the heading and summary, messages and message groups, the search box,
  and the date and time-span texts of the export's "yyyymmddhhnnss" values.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:template name="page-title">
    <xsl:choose>
      <xsl:when test="$Title != ''"><xsl:value-of select="$Title"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="/qx6log/@projectname"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="page-head">
    <head>
      <meta charset="UTF-8"/>
      <title><xsl:call-template name="page-title"/></title>
      <style>
        <xsl:choose>
          <xsl:when test="$Theme = 'Dark'">
            body { background: #1e1e1e; color: #e0e0e0; }
            .log th { background: #333; } .list td { background: #2a2a40; }
            .Error .status, .failed { color: #ff7070; } .ok { color: #70e070; }
          </xsl:when>
          <xsl:otherwise>
            body { background: #ffffff; color: #202020; }
            .log th { background: #e8e8e8; } .list td { background: #eef0ff; }
            .Error .status, .failed { color: #c00000; } .ok { color: #007000; }
          </xsl:otherwise>
        </xsl:choose>
        body { font-family: sans-serif; font-size: 14px; }
        table.log { border-collapse: collapse; width: 100%; }
        .log td, .log th { border: 1px solid #888; padding: 2px 6px; text-align: left; vertical-align: top; }
        .output, .message { white-space: pre-wrap; font-family: monospace; }
        .group { margin-left: 1em; } .group-title { font-weight: bold; }
        ul.tree { list-style: none; } .tree li { margin: 2px 0; }
      </style>
    </head>
  </xsl:template>

  <xsl:template name="page-top">
    <xsl:if test="$IncludeHeading = '1'">
      <h1><xsl:call-template name="page-title"/></h1>
      <p class="result">
        <xsl:choose>
          <xsl:when test="/qx6log/@result = '1'"><span class="ok">Run succeeded</span></xsl:when>
          <xsl:otherwise><span class="failed">Run failed</span></xsl:otherwise>
        </xsl:choose>
      </p>
    </xsl:if>
    <xsl:if test="$IncludeSummary = '1'">
      <table class="summary">
        <tr><th>Project file</th><td><xsl:value-of select="/qx6log/@filename"/></td></tr>
        <tr><th>Computer</th><td><xsl:value-of select="/qx6log/@computerName"/> (<xsl:value-of select="/qx6log/@ipAddress"/>)</td></tr>
        <tr><th>Started</th><td><xsl:call-template name="date"><xsl:with-param name="v" select="/qx6log/@starttime"/></xsl:call-template></td></tr>
        <tr><th>Finished</th><td><xsl:call-template name="date"><xsl:with-param name="v" select="/qx6log/@endtime"/></xsl:call-template></td></tr>
        <tr><th>Elapsed</th><td><xsl:value-of select="/qx6log/@elapsedtime"/></td></tr>
        <tr><th>Actions</th><td><xsl:value-of select="count(//action)"/></td></tr>
        <tr><th>Failed actions</th><td><xsl:value-of select="count(//action[@status = '6'])"/></td></tr>
      </table>
    </xsl:if>
    <xsl:if test="$IncludeSearch = '1'">
      <p><label>Search: <input type="search" id="logsearch"/></label></p>
    </xsl:if>
  </xsl:template>

  <xsl:template name="search-script">
    <xsl:if test="$IncludeSearch = '1'">
      <script>
        document.getElementById('logsearch').addEventListener('input', function (e) {
          var t = e.target.value.toLowerCase();
          document.querySelectorAll('.action').forEach(function (r) {
            r.style.display = r.textContent.toLowerCase().indexOf(t) &lt; 0 ? 'none' : '';
          });
        });
      </script>
    </xsl:if>
  </xsl:template>

  <xsl:template match="message">
    <div class="message tag{@status}"><xsl:value-of select="."/></div>
  </xsl:template>

  <xsl:template match="messagegroup">
    <div class="group tag{@status}">
      <div class="group-title"><xsl:value-of select="@title"/></div>
      <xsl:apply-templates select="message | messagegroup"/>
    </div>
  </xsl:template>

  <!-- yyyymmddhhnnss as yyyy-mm-dd hh:nn:ss -->
  <xsl:template name="date">
    <xsl:param name="v"/>
    <xsl:value-of select="concat(substring($v,1,4),'-',substring($v,5,2),'-',substring($v,7,2),' ',
                                 substring($v,9,2),':',substring($v,11,2),':',substring($v,13,2))"/>
  </xsl:template>

  <!-- A span written as a date counted from 1899-12-30: hh:nn:ss, with days when any. -->
  <xsl:template name="span">
    <xsl:param name="v"/>
    <xsl:if test="substring($v,1,8) != '18991230'">
      <xsl:text>(over a day) </xsl:text>
    </xsl:if>
    <xsl:value-of select="concat(substring($v,9,2),':',substring($v,11,2),':',substring($v,13,2))"/>
  </xsl:template>
</xsl:stylesheet>
