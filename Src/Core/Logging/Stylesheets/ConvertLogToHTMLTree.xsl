<?xml version="1.0" encoding="UTF-8"?>
<!--
  Renders a run-log export (root element qx6log) as one HTML page holding the
  run's tree: action lists and actions nested as they ran, each action with
  its status and, when asked, its messages.

  Parameters: as ConvertLogToHTML.xsl ("1" on): ErrorsOnly, IncludeOutput,
  IncludeActionRunTime, IncludeActionStartTime, IncludeActionEndTime,
  IncludeActionType, IncludeHeading, IncludeSummary, LineNumbers,
  IncludeSearch; Theme = "Dark" or "Light"; Title.
  Message texts are written as text, never as markup.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes" doctype-system="about:legacy-compat"/>

  <xsl:param name="ErrorsOnly" select="'0'"/>
  <xsl:param name="IncludeOutput" select="'1'"/>
  <xsl:param name="IncludeActionRunTime" select="'0'"/>
  <xsl:param name="IncludeActionStartTime" select="'0'"/>
  <xsl:param name="IncludeActionEndTime" select="'0'"/>
  <xsl:param name="IncludeActionType" select="'0'"/>
  <xsl:param name="IncludeHeading" select="'1'"/>
  <xsl:param name="IncludeSummary" select="'1'"/>
  <xsl:param name="LineNumbers" select="'0'"/>
  <xsl:param name="IncludeSearch" select="'0'"/>
  <xsl:param name="Theme" select="'Light'"/>
  <xsl:param name="Title" select="''"/>

  <xsl:include href="ConvertLogToHTMLCommon.xsl"/>

  <xsl:template match="/qx6log">
    <html>
      <xsl:call-template name="page-head"/>
      <body>
        <xsl:call-template name="page-top"/>
        <ul class="tree">
          <xsl:apply-templates select="actionlist | action"/>
        </ul>
        <xsl:call-template name="search-script"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="actionlist">
    <li class="list">
      <details open="open">
        <summary>
          <xsl:text>Action List : </xsl:text>
          <xsl:value-of select="@name"/>
          <xsl:if test="@result = '0'"><span class="failed"> (failed)</span></xsl:if>
        </summary>
        <ul class="tree"><xsl:apply-templates select="actionlist | action"/></ul>
      </details>
    </li>
  </xsl:template>

  <xsl:template match="action">
    <xsl:choose>
      <xsl:when test="$ErrorsOnly = '1' and not(@status = '6' or @status = '7')">
        <xsl:apply-templates select="actionlist | action"/>
      </xsl:when>
      <xsl:otherwise>
        <li class="action {@statusText}" data-status="{@status}">
          <xsl:if test="$LineNumbers = '1'">
            <span class="line"><xsl:number level="any" count="action"/>. </span>
          </xsl:if>
          <span class="name"><xsl:value-of select="@name"/></span>
          <xsl:text> [</xsl:text>
          <span class="status"><xsl:value-of select="@statusText"/></span>
          <xsl:text>]</xsl:text>
          <xsl:if test="$IncludeActionType = '1'"><xsl:text> </xsl:text><span class="type"><xsl:value-of select="@actiontype"/></span></xsl:if>
          <xsl:if test="$IncludeActionStartTime = '1'">
            <xsl:text> start </xsl:text><xsl:call-template name="date"><xsl:with-param name="v" select="@starttime"/></xsl:call-template>
          </xsl:if>
          <xsl:if test="$IncludeActionEndTime = '1'">
            <xsl:text> end </xsl:text><xsl:call-template name="date"><xsl:with-param name="v" select="@endtime"/></xsl:call-template>
          </xsl:if>
          <xsl:if test="$IncludeActionRunTime = '1'">
            <xsl:text> took </xsl:text><xsl:call-template name="span"><xsl:with-param name="v" select="@runtime"/></xsl:call-template>
          </xsl:if>
          <xsl:if test="$IncludeOutput = '1' and (message | messagegroup)">
            <div class="output"><xsl:apply-templates select="message | messagegroup"/></div>
          </xsl:if>
          <xsl:if test="actionlist | action">
            <ul class="tree"><xsl:apply-templates select="actionlist | action"/></ul>
          </xsl:if>
        </li>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
